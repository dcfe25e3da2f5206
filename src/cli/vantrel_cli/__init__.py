"""The command line tool `vantrel`: embed, read, remove and inspect the C2PA
Manifest Store of ZIP-based files, one document or whole folders of them."""

from vantrel_cli.command import main

__all__ = ["main"]
