"""The one way the tests check that a call raised one of the module's errors:
the type exactly, the text exactly."""

import pytest


def _raised_exactly(kind: type, message: str, function, *args, **kwargs) -> BaseException:
    with pytest.raises(kind) as caught:
        function(*args, **kwargs)
    assert type(caught.value) is kind
    assert caught.value.args == (message,)
    return caught.value


def raises_exactly(message: str, function, *args, **kwargs) -> ValueError:
    """Calls function and checks that it raised a ValueError, not a subclass, whose
    one argument is message: a longer text does not pass. Returns the exception."""
    return _raised_exactly(ValueError, message, function, *args, **kwargs)


def type_error_exactly(message: str, function, *args, **kwargs) -> TypeError:
    """The same for an argument that the function refuses: a TypeError, not a
    subclass, whose one argument is message. Returns the exception."""
    return _raised_exactly(TypeError, message, function, *args, **kwargs)
