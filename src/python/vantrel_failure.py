"""The home by name of vantrel's internal-failure exception.

vantrel raises ``InternalFailure`` when its own native code fails, for instance
with the message "Python API call failed" when the interpreter cannot create a
result object. The class derives from BaseException, so ``except Exception``
does not catch it, and it is not an attribute of ``vantrel``. It names itself
``vantrel_failure.InternalFailure``, and this module hands it out under that
name, so that pickle can carry an instance from one process to another
(multiprocessing, concurrent.futures, Dask, Spark) and rebuild it as the very
same class there.

The hand-over goes from here: vantrel's initialisation makes the class and
imports nothing, so that nothing this module does (or a module of this name
that is missing, fails, or stands replaced in ``sys.modules``) can break
``import vantrel``. When ``InternalFailure`` is first asked of this module, it
imports vantrel and takes the class from among BaseException's subclasses. A
copy of this module imported afresh, after the first was removed from
``sys.modules``, finds the same class.
"""

__all__ = ["InternalFailure"]

# Found when first asked for; until then __getattr__ answers for it.
InternalFailure: type[BaseException]


def _made_by_vantrel() -> list[type[BaseException]]:
    return [
        cls
        for cls in BaseException.__subclasses__()
        if cls.__module__ == __name__ and cls.__qualname__ == "InternalFailure"
    ]


def __getattr__(name: str) -> object:
    if name != "InternalFailure":
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    import vantrel  # its initialisation makes the class

    if len(_made_by_vantrel()) > 1:
        # An import of vantrel that failed for want of memory while it made the
        # class can leave a half-built one behind, in a reference cycle, until
        # the cycle collector frees it; vantrel keeps the one it made.
        import gc

        gc.collect()
    found = _made_by_vantrel()
    if len(found) != 1:
        raise AttributeError(f"vantrel {vantrel.__version__} made {len(found)} InternalFailure classes, not one")
    globals()["InternalFailure"] = found[0]
    return found[0]
