"""How long a measurement's arrays stay valid: its image arrays view the
library's answer, which lives as long as any of them does and is freed when
the last one goes; the numeric columns are copies of their own.

Under AddressSanitizer (the build's PythonAnswerLifetime test: the library
built with it, libasan preloaded) they also show that no array reads freed
memory: each array's bytes are compared through memcpy, which it watches.
"""

import gc

import pytest

import ostrilan


@pytest.fixture
def measured_job(driver, job_name):
    driver.add_job(job_name, "samples=2")
    driver.do_job(job_name)
    yield job_name
    if not driver.closed:
        driver.delete_job(job_name)


def arrays(record):
    """Every array of a record, numeric columns first, then each image's two blocks."""
    columns = [record.angles, record.spectra, record.integer64, record.integer32]
    columns += [record.value1, record.value2, record.value3]
    return columns + [block for image in record.images.values() for block in image[:2]]


def answer_of(record):
    """The library's answer that the record's image arrays view: one for all."""
    owners = {id(block.base.answer): block.base.answer for image in record.images.values() for block in image[:2]}
    assert len(owners) == 1
    return owners.popitem()[1]


def assert_unchanged(record, copies):
    # tobytes() reads through memcpy, which AddressSanitizer watches.
    assert [array.tobytes() for array in arrays(record)] == [copy.tobytes() for copy in copies]


def test_image_arrays_view_the_answer_and_the_columns_own_theirs(driver, measured_job):
    record = driver.measure(measured_job)
    assert record.images
    for array in arrays(record)[:7]:
        assert array.base is None or array.base.base is None  # numpy's own memory
    assert not answer_of(record).freed
    assert all(not block.flags.owndata for image in record.images.values() for block in image[:2])


def test_a_record_stays_valid_after_the_next_calls_and_the_driver(driver, measured_job):
    first = driver.measure(measured_job)
    copies = [array.copy() for array in arrays(first)]
    # The next answers of the same size, and of another, must not land in the first's blocks.
    later = [driver.measure(measured_job), driver.sample(measured_job, 1), driver.measure(measured_job)]
    assert answer_of(first) not in [answer_of(one) for one in later]
    del later
    driver.delete_job(measured_job)
    driver.close()
    gc.collect()
    assert_unchanged(first, copies)
    assert not answer_of(first).freed


def test_the_answer_is_freed_with_its_last_array_and_not_before(driver, measured_job):
    record = driver.measure(measured_job)
    freed = answer_of(record)._finalizer  # holds the pointer, not the answer
    angle = sorted(record.images)[0]
    kept, expected = record.images[angle].bytes2, record.images[angle].bytes2.copy()
    part = kept[10:]  # a view of the view
    del record
    gc.collect()
    assert freed.alive
    assert kept.tobytes() == expected.tobytes()
    del kept
    assert freed.alive
    assert part.tobytes() == expected[10:].tobytes()
    del part
    assert not freed.alive


def test_a_refused_answer_leaves_nothing_alive(driver, job_name):
    with pytest.raises(ostrilan.ServiceError):
        driver.measure(job_name + "-unknown")
    gc.collect()
    assert not [one for one in gc.get_objects() if isinstance(one, ostrilan.records.Answer) and not one.freed]
