"""The records the service's answers carry, as Python and numpy values.

Every value is copied out of the library's answer while it is alive: the
`from_c` functions run before the answer's _free, and nothing they return
points into the library's memory.
"""

import collections
import ctypes

import numpy as np

from . import _capi

Job = collections.namedtuple("Job", ["name", "unsigned_value", "signed_value", "flag"])
Job.__doc__ = "One entry of the service's job list."

Image = collections.namedtuple("Image", ["bytes1", "bytes2", "info"])
Image.__doc__ = "The image of one angle: two uint8 arrays and the seven values (floats) that close it."


def _struct_dtype(structure):
    """A numpy dtype laid out exactly as the ctypes structure, padding included."""
    names, formats, offsets = [], [], []
    for name, ctype in structure._fields_:
        names.append(name)
        offsets.append(getattr(structure, name).offset)
        if issubclass(ctype, ctypes.Array):
            formats.append((np.dtype(ctype._type_), (ctype._length_,)))
        else:
            formats.append(np.dtype(ctype))
    return np.dtype({"names": names, "formats": formats, "offsets": offsets, "itemsize": ctypes.sizeof(structure)})


_MEASUREMENT_DTYPE = _struct_dtype(_capi.ostrilan_measurement)


def _copy_array(pointer, count, dtype):
    """A numpy array holding its own copy of `count` items at `pointer`."""
    if count == 0:
        return np.empty(0, dtype)
    raw = (ctypes.c_char * (count * dtype.itemsize)).from_address(ctypes.addressof(pointer.contents))
    return np.frombuffer(raw, dtype, count).copy()


def jobs_from_c(job_list):
    jobs = []
    for i in range(job_list.count):
        entry = job_list.jobs[i]
        # Bytes that are no UTF-8 become surrogates; the requests undo that.
        name = ctypes.string_at(entry.name, entry.name_size).decode("utf-8", errors="surrogateescape")
        jobs.append(Job(name, entry.unsigned_value, entry.signed_value, bool(entry.flag)))
    return jobs


class Measurements:
    """A measurement result, one row per angle in ascending angle.

    `angles` (int32), `integer64`, `integer32`, `value1`, `value2`, `value3`
    are arrays of one value per angle; `spectra` is float32 of shape
    (angles, 31). `images` maps an angle to its Image; the service may send
    images for other angles than the measurements, or none.
    """

    __slots__ = ("angles", "spectra", "integer64", "integer32", "value1", "value2", "value3", "images")

    def __init__(self, angles, spectra, integer64, integer32, value1, value2, value3, images):
        self.angles = angles
        self.spectra = spectra
        self.integer64 = integer64
        self.integer32 = integer32
        self.value1 = value1
        self.value2 = value2
        self.value3 = value3
        self.images = images

    @classmethod
    def from_c(cls, answer):
        rows = _copy_array(answer.measurements, answer.measurement_count, _MEASUREMENT_DTYPE)
        # Each field on its own, contiguous: the row layout is the library's.
        field = {name: np.ascontiguousarray(rows[name]) for name in _MEASUREMENT_DTYPE.names}
        images = {}
        for i in range(answer.image_count):
            image = answer.images[i]
            images[image.angle] = Image(
                _copy_array(image.bytes1, image.bytes1_size, np.dtype(np.uint8)),
                _copy_array(image.bytes2, image.bytes2_size, np.dtype(np.uint8)),
                tuple(image.info),
            )
        return cls(
            field["angle"],
            field["spectrum"].reshape(-1, _capi.SPECTRUM_SIZE),
            field["integer64"],
            field["integer32"],
            field["value1"],
            field["value2"],
            field["value3"],
            images,
        )

    def __len__(self):
        """The number of angles measured."""
        return len(self.angles)

    def __repr__(self):
        angles = ", ".join(str(a) for a in self.angles.tolist())
        image_bytes = sum(image.bytes1.size + image.bytes2.size for image in self.images.values())
        return (
            f"<ostrilan.Measurements {len(self.angles)} angles [{angles}], "
            f"{len(self.images)} images ({image_bytes} bytes)>"
        )
