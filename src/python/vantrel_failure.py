"""The home by name of vantrel's internal-failure exception.

vantrel raises ``InternalFailure`` when its own native code fails, for instance
with the message "Python API call failed" when the interpreter cannot create a
result object. The class derives from BaseException, so ``except Exception``
does not catch it, and it is not an attribute of ``vantrel``. It names itself
``vantrel_failure.InternalFailure``, and this module hands it out under that
name, so that pickle can carry an instance from one process to another
(multiprocessing, concurrent.futures, Dask, Spark) and rebuild it as the very
same class there.
"""

import vantrel  # its initialisation creates the class

__all__ = ["InternalFailure"]


def _created_class() -> type[BaseException]:
    # The class is a direct subclass of BaseException, kept alive by vantrel for
    # as long as the process runs.
    for cls in BaseException.__subclasses__():
        if cls.__module__ == "vantrel_failure" and cls.__qualname__ == "InternalFailure":
            return cls
    raise ImportError(f"vantrel {vantrel.__version__} made no vantrel_failure.InternalFailure class")


InternalFailure = _created_class()
