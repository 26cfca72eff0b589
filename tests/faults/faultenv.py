"""The environment that loads the fault interposer (libsysfault.so) into a program.

ctest passes the interposer's path as SYSFAULT_LIBRARY; rules are as sysfault.c describes.
"""
import os

LIBRARY = os.environ.get("SYSFAULT_LIBRARY")

# The kernel's answers that make the writer fall back.
NO_TMPFILE = "tmpfile=EOPNOTSUPP"          # file system without unnamed files: a named one
NO_COPY_RANGE = "copy_file_range=EXDEV"    # no copy in the kernel here: read and write

VARIABLES = ("SYSFAULT", "SYSFAULT_LOG", "SYSFAULT_RECORD", "SYSFAULT_RECORD_LOG")


def rules(*parts):
    """Rules joined with commas; empty parts left out."""
    return ",".join(p for p in parts if p)


def environ(faults, base=None, log=None, record=None):
    """base (default os.environ) without any fault, then with faults, when given; record,
    a pair (folder, log file), has every change of folder logged (the crash explorer's)."""
    env = {k: v for k, v in (os.environ if base is None else base).items() if k not in VARIABLES}
    if not faults and not record:
        return env
    if not LIBRARY or not os.path.exists(LIBRARY):
        raise RuntimeError("SYSFAULT_LIBRARY does not name the built interposer: %r" % LIBRARY)
    if faults:
        env["SYSFAULT"] = faults
    if log:
        env["SYSFAULT_LOG"] = log
    if record:
        env["SYSFAULT_RECORD"], env["SYSFAULT_RECORD_LOG"] = record
    env["LD_PRELOAD"] = " ".join(p for p in (LIBRARY, env.get("LD_PRELOAD")) if p)
    # An AddressSanitizer program wants its runtime first of all libraries; the interposer
    # passes every call on to the runtime's interceptors, so the order does no harm.
    env["ASAN_OPTIONS"] = ":".join(p for p in (env.get("ASAN_OPTIONS"), "verify_asan_link_order=0") if p)
    return env
