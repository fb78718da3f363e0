"""The exceptions of zeltix.

Every failure of the library raises Error or one of its subclasses.  str()
of it is the whole message: the file, what is wrong, what to do, and the
error code last.  Its parts are there one by one as attributes.
"""

__all__ = ["Error", "LockedError", "NotFoundError", "DamagedError", "WrongTypeError", "TextError"]


class Error(Exception):
    """A failure reported by the library; files are left as they were.

    subsystem     "DBF", "MDX", "EXPR", "API", ...
    code          that subsystem's error number
    general_code  the general class of the error, 0 = none
    system_code   the system's errno where one applies, else 0
    file          the file concerned, or ""
    description   what is wrong, as the driver put it
    """

    def __init__(self, message, subsystem="", code=0, general_code=0, system_code=0, file="", description=""):
        super().__init__(message)
        self.subsystem = subsystem
        self.code = code
        self.general_code = general_code
        self.system_code = system_code
        self.file = file
        self.description = description


class LockedError(Error):
    """A lock could not be had: a record or the table another program (or
    work area) holds, or a table open exclusively elsewhere."""


class NotFoundError(Error, LookupError):
    """No such file, field, alias or order."""


class DamagedError(Error):
    """A file's contents are damaged: a header, a record, an order bag or a memo file."""


class WrongTypeError(Error, TypeError):
    """A value of a type the field, the order's keys or the expression cannot take."""


class TextError(Error, ValueError):
    """A text the table's code page cannot hold (or one that is not valid text)."""
