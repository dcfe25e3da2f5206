"""The home by name of vantrel's internal-failure exception."""

__all__ = ["InternalFailure"]

class InternalFailure(BaseException):
    """vantrel's native code failed internally: a fault in vantrel, not in the
    document it was given. Its one argument is the message."""
