"""The job list read out of the library's answer, over lists made here in
the answer's layout: the names one after the other (as the library hands
them out) and apart, plain, with a NUL inside, not ASCII and not UTF-8."""

import ctypes

import pytest

from ostrilan import _capi
from ostrilan.records import Job, jobs_from_c

NAMES = [b"job-1", b"", b"with\0nul", "grüße 測定".encode(), b"\xff\xfe bytes", b"x"]


def job_list(names, packed):
    """An ostrilan_job_list of `names` (kept alive by the returned buffers)."""
    if packed:
        block = ctypes.create_string_buffer(b"".join(name + b"\0" for name in names))
        base = ctypes.addressof(block)
        starts = [sum(len(n) + 1 for n in names[:i]) for i in range(len(names))]
        addresses = [base + start for start in starts]
        keep = [block]
    else:
        keep = [ctypes.create_string_buffer(name) for name in reversed(names)][::-1]
        addresses = [ctypes.addressof(buffer) for buffer in keep]
    entries = (_capi.ostrilan_job * max(len(names), 1))()
    for i, (name, address) in enumerate(zip(names, addresses)):
        entries[i] = _capi.ostrilan_job(ctypes.cast(address, _capi.char_p), len(name), 4000000000 + i, -i, i % 2)
    answer = _capi.ostrilan_job_list(len(names), ctypes.cast(entries, ctypes.POINTER(_capi.ostrilan_job)))
    return answer, keep + [entries]


@pytest.mark.parametrize("packed", [True, False], ids=["one block", "apart"])
@pytest.mark.parametrize("names", [NAMES[:3] + NAMES[5:], NAMES, []], ids=["ASCII", "any bytes", "none"])
def test_job_list_is_read_as_it_lies(names, packed):
    answer, _keep = job_list(names, packed)
    expected = [
        Job(name.decode("utf-8", errors="surrogateescape"), 4000000000 + i, -i, bool(i % 2))
        for i, name in enumerate(names)
    ]
    assert jobs_from_c(answer) == expected
