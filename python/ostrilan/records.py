"""The records the service's answers carry, as Python and numpy values.

A measurement answer's image blocks, the bulk of it, are not copied: each
Image array is a numpy view of the block where the library received it, and
the library's answer is freed (ostrilan_measurements_free) when the last of
those arrays goes, on whatever thread drops it. Everything else (the numeric
columns, the closing values, the job list) is copied while the answer is
alive and points into nothing of the library's.
"""

from __future__ import annotations

import ctypes
import weakref
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Dict, List, NamedTuple, Tuple, cast

import numpy as np

if TYPE_CHECKING:  # the hints only: numpy.typing came with numpy 1.21
    import numpy.typing as npt

from . import _capi
class Job(NamedTuple):
    """One entry of the service's job list."""

    #: The job's name; bytes that are no UTF-8 come as surrogates, which the requests turn back.
    name: str
    #: The parameter the job was added with.
    unsigned_value: int
    #: The simulated service: the number of completed runs.
    signed_value: int
    #: The simulated service: True once a run completed.
    flag: bool


class Image(NamedTuple):
    """The image of one angle: two uint8 arrays and the seven values that close it."""

    bytes1: npt.NDArray[np.uint8]
    bytes2: npt.NDArray[np.uint8]
    info: Tuple[float, ...]


def _struct_dtype(structure: Any) -> np.dtype[Any]:
    """A numpy dtype laid out exactly as the ctypes structure, padding included."""
    names: List[str] = []
    formats: List[Any] = []
    offsets: List[int] = []
    for name, ctype in structure._fields_:
        names.append(name)
        offsets.append(getattr(structure, name).offset)
        if issubclass(ctype, ctypes.Array):
            formats.append((np.dtype(ctype._type_), (ctype._length_,)))
        else:
            formats.append(np.dtype(ctype))
    return np.dtype({"names": names, "formats": formats, "offsets": offsets, "itemsize": ctypes.sizeof(structure)})


_MEASUREMENT_DTYPE = _struct_dtype(_capi.ostrilan_measurement)


class Answer:
    """Owns one ostrilan_measurements of the library and frees it once, when
    this object goes (the last array that views one of its blocks holds it)
    or when free() is called. Nothing may read the blocks after that."""

    def __init__(self, lib: ctypes.CDLL, pointer: Any) -> None:
        self.pointer = pointer
        # The finalizer holds the pointer, not this object, so that dropping
        # the object runs it; a call at the interpreter's exit frees it too.
        self._finalizer = weakref.finalize(self, lib.ostrilan_measurements_free, pointer)

    def free(self) -> None:
        """Frees the answer now; only while no array views it."""
        self._finalizer()

    @property
    def freed(self) -> bool:
        return not self._finalizer.alive


class _Block:
    """One byte block of an answer as numpy takes it: an array made from it
    views the block and keeps this object, and through it the answer, alive."""

    def __init__(self, answer: Answer, address: int, size: int) -> None:
        self.answer = answer
        # Writable as the copies were: the block is the caller's until it is freed.
        self.__array_interface__ = {"shape": (size,), "typestr": "|u1", "data": (address, False), "version": 3}


def _view_bytes(answer: Answer, pointer: Any, size: int) -> npt.NDArray[np.uint8]:
    """A uint8 array over `size` bytes of the answer at `pointer`, not copied."""
    if size == 0:
        return np.empty(0, np.uint8)
    address = ctypes.cast(pointer, ctypes.c_void_p).value
    view: npt.NDArray[np.uint8] = np.asarray(cast(Any, _Block(answer, cast(int, address), size)))
    return view


def _copy_array(pointer: Any, count: int, dtype: np.dtype[Any]) -> npt.NDArray[Any]:
    """A numpy array holding its own copy of `count` items at `pointer`."""
    if count == 0:
        return np.empty(0, dtype)
    raw = (ctypes.c_char * (count * dtype.itemsize)).from_address(ctypes.addressof(pointer.contents))
    copied: npt.NDArray[Any] = np.frombuffer(memoryview(raw), dtype, count).copy()
    return copied
def _job_dtype() -> np.dtype[Any]:
    """A numpy dtype over the ostrilan_job array: the name as its address."""
    job = _capi.ostrilan_job
    fields = {"name": np.uintp, "name_size": np.uintp, "unsigned_value": np.uint32, "signed_value": np.int32}
    fields["flag"] = np.intc
    return np.dtype(
        {
            "names": list(fields),
            "formats": list(fields.values()),
            "offsets": [getattr(job, name).offset for name in fields],
            "itemsize": ctypes.sizeof(job),
        }
    )


_JOB_DTYPE = _job_dtype()


def _job_names(rows: npt.NDArray[Any]) -> List[str]:
    """The names of the entries `rows`; bytes that are no UTF-8 become
    surrogates (the requests undo that)."""
    at, size = rows["name"], rows["name_size"]
    addresses, sizes = at.tolist(), size.tolist()
    # Names that follow each other, each after the NUL of the one before,
    # cover every byte from the first to the last: they are read as one.
    if not np.array_equal(at[1:], at[:-1] + size[:-1] + 1):
        return [ctypes.string_at(a, n).decode("utf-8", errors="surrogateescape") for a, n in zip(addresses, sizes)]
    first = addresses[0]
    span = ctypes.string_at(first, addresses[-1] + sizes[-1] - first)
    starts = (at - at[0]).tolist()
    if span.isascii():  # one character a byte: the decoded text is cut where the bytes are
        text = span.decode("ascii")
        return [text[a : a + n] for a, n in zip(starts, sizes)]
    return [span[a : a + n].decode("utf-8", errors="surrogateescape") for a, n in zip(starts, sizes)]


def jobs_from_c(job_list: Any) -> List[Job]:
    """The job list of an ostrilan_job_list, copied: its entries read as one
    numpy array, not one ctypes object each."""
    if job_list.count == 0:
        return []
    rows = _copy_array(job_list.jobs, job_list.count, _JOB_DTYPE)
    names = _job_names(rows)
    flags = (rows["flag"] != 0).tolist()
    return list(map(Job._make, zip(names, rows["unsigned_value"].tolist(), rows["signed_value"].tolist(), flags)))


@dataclass(eq=False, repr=False)
class Measurements:
    """A measurement result, one row per angle in ascending angle.

    `angles` (int32), `integer64`, `integer32`, `value1`, `value2`, `value3`
    are arrays of one value per angle; `spectra` is float32 of shape
    (angles, 31). `images` maps an angle to its Image; the service may send
    images for other angles than the measurements, or none. The images'
    arrays view the library's answer, which stays alive (and valid after the
    driver is closed or the next call) as long as any of them does.
    """

    angles: npt.NDArray[np.int32]
    spectra: npt.NDArray[np.float32]
    integer64: npt.NDArray[np.int64]
    integer32: npt.NDArray[np.int32]
    value1: npt.NDArray[np.float32]
    value2: npt.NDArray[np.float32]
    value3: npt.NDArray[np.float32]
    images: Dict[int, Image] = field(default_factory=dict)

    @classmethod
    def from_c(cls, answer: Answer) -> Measurements:
        """The record of an ostrilan_measurements: the numeric columns copied,
        each on its own and contiguous (the row layout is the library's); the
        image blocks viewed, so that they keep `answer` until they go."""
        contents = answer.pointer.contents
        rows = _copy_array(contents.measurements, contents.measurement_count, _MEASUREMENT_DTYPE)
        names = _MEASUREMENT_DTYPE.names or ()
        column = {name: np.ascontiguousarray(rows[name]) for name in names}
        images = {}
        for i in range(contents.image_count):
            image = contents.images[i]
            images[int(image.angle)] = Image(
                _view_bytes(answer, image.bytes1, image.bytes1_size),
                _view_bytes(answer, image.bytes2, image.bytes2_size),
                tuple(image.info),
            )
        return cls(
            angles=column["angle"],
            spectra=column["spectrum"].reshape(-1, _capi.SPECTRUM_SIZE),
            integer64=column["integer64"],
            integer32=column["integer32"],
            value1=column["value1"],
            value2=column["value2"],
            value3=column["value3"],
            images=images,
        )

    def __len__(self) -> int:
        """The number of angles measured."""
        return len(self.angles)

    def __repr__(self) -> str:
        angles = ", ".join(str(a) for a in self.angles.tolist())
        image_bytes = sum(image.bytes1.size + image.bytes2.size for image in self.images.values())
        return (
            f"<ostrilan.Measurements {len(self.angles)} angles [{angles}], "
            f"{len(self.images)} images ({image_bytes} bytes)>"
        )
