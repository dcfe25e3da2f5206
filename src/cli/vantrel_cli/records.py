"""Records with named fields, as typing.NamedTuple makes them, without typing.

Importing typing, and turning each field's annotation into a type, costs the
command about as much as the rest of its start; at run time it needs only
what collections.namedtuple gives. A class that derives from NamedTuple here
is a namedtuple of its annotated fields, with their defaults, its docstring
and its methods. Type checkers take typing's NamedTuple instead, and read
`if TYPE_CHECKING:` blocks, in which the modules import typing's names."""

from __future__ import annotations

import collections

TYPE_CHECKING = False  # True to a type checker, which reads the name alone

if TYPE_CHECKING:
    from typing import NamedTuple as NamedTuple
else:

    class _Record(type):
        def __new__(cls, name, bases, namespace):
            if not bases:  # NamedTuple itself
                return super().__new__(cls, name, bases, namespace)
            if "__annotations__" not in namespace:  # Python 3.14 and later hold them back without the import
                raise TypeError(f"{name}: a record's module needs `from __future__ import annotations`")
            fields = namespace["__annotations__"]
            defaults = [namespace[field] for field in fields if field in namespace]
            record = collections.namedtuple(name, fields, defaults=defaults, module=namespace["__module__"])
            for key, value in namespace.items():
                if key not in fields and key not in ("__module__", "__annotations__"):
                    setattr(record, key, value)
            return record

    class NamedTuple(metaclass=_Record):
        """The base of a record: `class Found(NamedTuple): data: bytes`."""
