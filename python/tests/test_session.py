"""Sessions with the simulated service, started by the library from OSTRILAN_SERVICE.

The checks on measurements lean on how the simulated service makes them
(MeasurementGenerator): every value follows from the job's name and data, so
each field of the records can be checked against another, and a field read
from the wrong offset shows.
"""

import ipaddress
import threading
import time

import numpy as np
import pytest

import ostrilan


def fingerprint(name, data):
    """The simulated service's integer64 of a job: FNV-1a of name, a zero byte, data; as int64."""
    value = 0xCBF29CE484222325
    for byte in b"\0".join(text.encode() if isinstance(text, str) else text for text in (name, data)):
        value = ((value ^ byte) * 0x100000001B3) % 2**64
    return value - 2**64 if value >= 2**63 else value


def owns_its_memory(array):
    """True when the array's memory is numpy's own, not a view of the library's answer
    (as the images' arrays are: test_answer_lifetime)."""
    while isinstance(array.base, np.ndarray):
        array = array.base
    return array.base is None


def check_record(record, name, data, samples, sample_index):
    """The relations the simulated service keeps within one record."""
    assert len(record) > 0
    columns = [record.angles, record.spectra, record.integer64, record.integer32, record.value1, record.value2]
    assert all(owns_its_memory(column) for column in columns + [record.value3])
    assert np.all(np.diff(record.angles) > 0)
    assert record.spectra.shape == (len(record), 31) and record.spectra.dtype == np.float32
    assert np.all((record.spectra >= 0) & (record.spectra <= 1))
    assert np.all(record.integer64 == fingerprint(name, data))
    assert np.all(record.integer32 == samples)
    np.testing.assert_allclose(record.value1, record.spectra.mean(axis=1), rtol=1e-5)
    np.testing.assert_array_equal(record.value2, 400 + 10 * record.spectra.argmax(axis=1))
    np.testing.assert_array_equal(record.value3, record.spectra.max(axis=1))
    assert sorted(record.images) == record.angles.tolist()
    for angle, image in record.images.items():
        width, height, image_angle, _exposure, mean, sparkle_share, index = image.info
        assert (image_angle, index) == (angle, sample_index)
        assert image.bytes1.dtype == np.uint8 and image.bytes1.size == image.bytes2.size == width * height
        assert mean == pytest.approx(image.bytes1.mean())
        assert sparkle_share == pytest.approx(np.count_nonzero(image.bytes2 == 255) / image.bytes2.size)


def test_whole_session(driver, job_name):
    data, samples = "samples=4 glossy", 4
    driver.add_job(job_name, data, parameter=4000000000)
    assert ostrilan.Job(job_name, 4000000000, 0, False) in driver.jobs()

    driver.do_job(job_name)
    assert ostrilan.Job(job_name, 4000000000, 1, True) in driver.jobs()

    mean = driver.measure(job_name)
    check_record(mean, job_name, data, samples, -1)
    each = [driver.sample(job_name, i) for i in range(samples)]
    for index, one in enumerate(each):
        check_record(one, job_name, data, 1, index)
    np.testing.assert_allclose(mean.spectra, np.mean([one.spectra for one in each], axis=0), rtol=1e-5)

    driver.show_message("Grüße, 測定 ✓")
    log = driver.log()
    for line in (f'added job "{job_name}"', f'measured job "{job_name}"', "message: Grüße, 測定 ✓"):
        assert line in log
    assert driver.log_bytes().decode() == driver.log()

    driver.delete_job(job_name)
    assert job_name not in [job.name for job in driver.jobs()]


@pytest.mark.parametrize("suffix", [" ü".encode(), b" \xff\xfe"], ids=["UTF-8", "not UTF-8"])
def test_name_given_as_bytes_comes_back_from_jobs(driver, job_name, suffix):
    name = job_name.encode() + suffix
    driver.add_job(name, b"samples=1")
    (listed,) = [job.name for job in driver.jobs() if job.name.startswith(job_name)]
    driver.do_job(listed)  # the name as jobs() gives it names the same job
    assert driver.measure(listed).integer64[0] == fingerprint(name, b"samples=1")
    driver.delete_job(name)


# What the simulated service refuses, and with which status.
REFUSALS = {
    "do_job of an unknown job": (lambda d, n: d.do_job(n + "?"), 1),
    "delete_job of an unknown job": (lambda d, n: d.delete_job(n + "?"), 1),
    "add_job of a name in use": (lambda d, n: d.add_job(n), 2),
    "add_job of an empty name": (lambda d, n: d.add_job(""), 3),
    "add_job with a malformed setting": (lambda d, n: d.add_job(n + "+", "samples=0"), 10),
    "measure before do_job": (lambda d, n: d.measure(n), 4),
    "sample past the last": (lambda d, n: (d.do_job(n), d.sample(n, 2)), 5),
    "sample before the first": (lambda d, n: (d.do_job(n), d.sample(n, -1)), 5),
    "cancel with nothing measured": (lambda d, n: d.cancel(), 7),
}


@pytest.mark.parametrize("request_, status", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusal_raises_service_error(driver, job_name, request_, status):
    driver.add_job(job_name, "samples=2")
    with pytest.raises(ostrilan.ServiceError) as raised:
        request_(driver, job_name)
    assert raised.value.status == status
    assert raised.value.result == 0 and f"status {status}" in str(raised.value)
    assert driver.connected  # a refusal leaves the link as it was


# Arguments refused before anything is sent.
BAD_ARGUMENTS = {
    "NUL inside a name": (lambda d: d.add_job("a\0b"), ostrilan.InvalidArgumentError),
    "NUL inside bytes": (lambda d: d.show_message(b"a\0b"), ostrilan.InvalidArgumentError),
    "lone surrogate": (lambda d: d.show_message("\ud800"), ostrilan.InvalidArgumentError),
    "bytes that are not UTF-8": (lambda d: d.show_message(b"\xff\xfe"), ostrilan.InvalidArgumentError),
    "parameter above 32 bits": (lambda d: d.add_job("x", parameter=2**32), ostrilan.InvalidArgumentError),
    "negative parameter": (lambda d: d.add_job("x", parameter=-1), ostrilan.InvalidArgumentError),
    "fractional parameter": (lambda d: d.add_job("x", parameter=1.5), TypeError),
    "index above 32 bits": (lambda d: d.sample("x", 2**31), ostrilan.InvalidArgumentError),
    "a name that is no text": (lambda d: d.do_job(42), TypeError),
    "three address bytes": (lambda d: d.net_connect(b"\x01\x02\x03"), ostrilan.InvalidArgumentError),
    "an address cut short": (lambda d: d.net_connect("10.0.0"), ostrilan.InvalidArgumentError),
    "an address byte above 255": (lambda d: d.net_connect([10, 0, 0, 256]), ostrilan.InvalidArgumentError),
}


@pytest.mark.parametrize("call, error", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_bad_argument_sends_nothing(driver, call, error):
    before = driver.log_bytes()
    with pytest.raises(error):
        call(driver)
    assert driver.connected
    assert driver.log_bytes() == before  # the service saw no request


@pytest.mark.parametrize(
    "address",
    ["10.1.2.3", b"\x0a\x01\x02\x03", bytearray([10, 1, 2, 3]), [10, 1, 2, 3], ipaddress.IPv4Address("10.1.2.3")],
    ids=["dotted", "bytes", "bytearray", "list", "IPv4Address"],
)
def test_net_connect_hands_over_the_address(service, address):
    with ostrilan.Driver(service) as driver:
        driver.net_connect(address)
        assert driver.connected
        assert driver.log().rstrip().splitlines()[-1].endswith("linked (net-connect for 10.1.2.3, parameter 120000)")


def test_context_frees_the_link_and_leaves_the_service_running(service):
    with ostrilan.Driver(service) as driver:
        assert "connected" in repr(driver) and repr(service) in repr(driver)
    assert driver.closed and "closed" in repr(driver)
    with pytest.raises(ostrilan.NotConnectedError):
        driver.jobs()
    # Were the service gone, this program could not start a new one.
    with ostrilan.Driver("./no such program") as again:
        assert again.connected


def test_disconnect_then_connect_again(driver):
    driver.disconnect()
    assert not driver.connected
    with pytest.raises(ostrilan.NotConnectedError):
        driver.log()
    driver.connect()
    assert driver.log()


def test_cancel_from_a_second_driver_ends_a_waiting_do_job(driver, service, job_name):
    driver.add_job(job_name, "delay-ms=60000")
    outcome = []

    def measure():
        try:
            driver.do_job(job_name)
            outcome.append(None)
        except Exception as error:
            outcome.append(error)

    worker = threading.Thread(target=measure, daemon=True)
    worker.start()
    with ostrilan.Driver(service) as other:
        deadline = time.monotonic() + 20
        while f'measuring job "{job_name}"' not in other.log():
            assert time.monotonic() < deadline, "the measurement never began"
            time.sleep(0.02)
        assert "in a request" in repr(driver)  # repr does not wait for the request
        other.cancel()
    worker.join(20)
    assert not worker.is_alive(), "do_job did not return after the cancel"
    assert isinstance(outcome[0], ostrilan.ServiceError) and outcome[0].status == 6


def test_plot_of_a_measurement(driver, job_name, tmp_path):
    image = pytest.importorskip("matplotlib.image")
    driver.add_job(job_name)
    driver.do_job(job_name)
    path = tmp_path / "spectra.png"
    ostrilan.plot_spectra(driver.measure(job_name), path, wavelengths=range(400, 710, 10))
    assert path.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert image.imread(path).shape[:2] == (500, 800)


def test_record_writes_every_frame_of_the_session(service, job_name, tmp_path):
    """Driver(record=PATH) records from the first connect on, handshake
    included: a pcap file (raw IPv4, so any pcap reader opens it) that holds
    the requests as they were sent."""
    path = tmp_path / "session.pcap"
    with ostrilan.Driver(service, record=path) as driver:
        driver.add_job(job_name, "samples=2")
        driver.do_job(job_name)
        driver.measure(job_name)
        driver.stop_recording()
        driver.jobs()  # after the recording: not in the file
    data = path.read_bytes()
    magic = int.from_bytes(data[:4], "little")
    assert magic in (0xA1B2C3D4, 0xA1B23C4D), hex(magic)
    assert job_name.encode() in data
    with pytest.raises(ostrilan.InvalidArgumentError):
        ostrilan.Driver(record=tmp_path / "no-such-folder" / "x.pcap")
