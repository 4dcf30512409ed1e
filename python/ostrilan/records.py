"""The records the service's answers carry, as Python and numpy values.

Every value is copied out of the library's answer while it is alive: the
`from_c` functions run before the answer's _free, and nothing they return
points into the library's memory.
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Dict, List, NamedTuple, Tuple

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


def _copy_array(pointer: Any, count: int, dtype: np.dtype[Any]) -> npt.NDArray[Any]:
    """A numpy array holding its own copy of `count` items at `pointer`."""
    if count == 0:
        return np.empty(0, dtype)
    raw = (ctypes.c_char * (count * dtype.itemsize)).from_address(ctypes.addressof(pointer.contents))
    copied: npt.NDArray[Any] = np.frombuffer(memoryview(raw), dtype, count).copy()
    return copied


def jobs_from_c(job_list: Any) -> List[Job]:
    """The job list of an ostrilan_job_list, copied."""
    jobs = []
    for i in range(job_list.count):
        entry = job_list.jobs[i]
        # Bytes that are no UTF-8 become surrogates; the requests undo that.
        name = ctypes.string_at(entry.name, entry.name_size).decode("utf-8", errors="surrogateescape")
        jobs.append(Job(name, entry.unsigned_value, entry.signed_value, bool(entry.flag)))
    return jobs


@dataclass(eq=False, repr=False)
class Measurements:
    """A measurement result, one row per angle in ascending angle.

    `angles` (int32), `integer64`, `integer32`, `value1`, `value2`, `value3`
    are arrays of one value per angle; `spectra` is float32 of shape
    (angles, 31). `images` maps an angle to its Image; the service may send
    images for other angles than the measurements, or none.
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
    def from_c(cls, answer: Any) -> Measurements:
        """The record of an ostrilan_measurements, copied."""
        rows = _copy_array(answer.measurements, answer.measurement_count, _MEASUREMENT_DTYPE)
        # Each field on its own, contiguous: the row layout is the library's.
        names = _MEASUREMENT_DTYPE.names or ()
        column = {name: np.ascontiguousarray(rows[name]) for name in names}
        images = {}
        for i in range(answer.image_count):
            image = answer.images[i]
            images[int(image.angle)] = Image(
                _copy_array(image.bytes1, image.bytes1_size, np.dtype(np.uint8)),
                _copy_array(image.bytes2, image.bytes2_size, np.dtype(np.uint8)),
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
