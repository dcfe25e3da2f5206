"""The home by name of vantrel's internal-failure exception.

vantrel raises ``InternalFailure`` when its own native code fails, for instance
with the message "Python API call failed" when the interpreter cannot create a
result object. The class derives from BaseException, so ``except Exception``
does not catch it, and it is not an attribute of ``vantrel``. It names itself
``vantrel_failure.InternalFailure``, and this module hands it out under that
name, so that pickle can carry an instance from one process to another
(multiprocessing, concurrent.futures, Dask, Spark) and rebuild it as the very
same class there.

vantrel's initialisation makes the class and sets it here, importing this
module when it is not imported yet. Imported first, this module imports vantrel
when the class is first asked for.
"""

__all__ = ["InternalFailure"]

# Set by vantrel's initialisation; until then __getattr__ answers for it.
InternalFailure: type[BaseException]


def __getattr__(name: str) -> object:
    if name != "InternalFailure":
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    import vantrel  # noqa: F401 - its initialisation sets InternalFailure here

    try:
        return globals()["InternalFailure"]
    except KeyError:
        # This module was imported afresh after vantrel had handed the class to
        # an earlier copy of it.
        raise AttributeError(
            "vantrel handed InternalFailure to an earlier vantrel_failure module, "
            "which was removed from sys.modules before this one was imported"
        ) from None
