"""The one way the tests check that a call raised one of the module's
ValueErrors: the type exactly, the text exactly."""

import pytest


def raises_exactly(message: str, function, *args, **kwargs) -> ValueError:
    """Calls function and checks that it raised a ValueError, not a subclass, whose
    one argument is message: a longer text does not pass. Returns the exception."""
    with pytest.raises(ValueError) as caught:
        function(*args, **kwargs)
    assert type(caught.value) is ValueError
    assert caught.value.args == (message,)
    return caught.value
