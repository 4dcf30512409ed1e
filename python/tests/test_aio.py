"""ostrilan.aio: drivers that measure at once, a loop that stays free while
they wait, and cancelled tasks."""

import asyncio
import time

import pytest

import ostrilan
import ostrilan.aio


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 60))


async def wait_for_log(driver, line):
    while line not in await driver.log():
        await asyncio.sleep(0.02)


def test_two_drivers_measure_at_once_while_the_loop_ticks(service, job_name):
    seconds = 1.5

    async def measure(name):
        async with ostrilan.aio.AsyncDriver(service, timeout=30) as driver:
            await driver.add_job(name, f"delay-ms={int(seconds * 1000)} samples=2")
            await driver.do_job(name)
            return await driver.measure(name)

    async def main():
        ticks = 0

        async def ticker():
            nonlocal ticks
            while True:
                await asyncio.sleep(0.05)
                ticks += 1

        ticking = asyncio.create_task(ticker())
        begun = time.monotonic()
        results = await asyncio.gather(measure(job_name + "-a"), measure(job_name + "-b"))
        elapsed = time.monotonic() - begun
        ticking.cancel()
        return results, elapsed, ticks

    results, elapsed, ticks = run(main())
    assert [len(result) for result in results] == [len(results[0])] * 2 and len(results[0]) > 0
    # One after the other they would take twice as long; the bound is generous.
    assert seconds <= elapsed < 2 * seconds - 0.3
    # A loop that waited in a call would tick once or not at all.
    assert ticks >= elapsed / 0.05 / 3


def test_a_cancelled_do_job_cancels_the_measurement(service, job_name):
    async def main():
        async with ostrilan.aio.AsyncDriver(service) as driver, ostrilan.aio.AsyncDriver(service) as observer:
            await driver.add_job(job_name, "delay-ms=60000")
            task = asyncio.create_task(driver.do_job(job_name))
            await wait_for_log(observer, f'measuring job "{job_name}"')
            task.cancel()
            begun = time.monotonic()
            with pytest.raises(asyncio.CancelledError):
                await task
            ended = time.monotonic() - begun
            await wait_for_log(observer, f'measurement of job "{job_name}" cancelled')
            # The same driver's link stayed in step: the run did not count.
            (job,) = [job for job in await driver.jobs() if job.name == job_name]
            return ended, job

    ended, job = run(main())
    assert ended < 0.5
    assert job.signed_value == 0


def test_errors_are_the_drivers(service, job_name):
    async def main():
        async with ostrilan.aio.AsyncDriver(service) as driver:
            with pytest.raises(ostrilan.ServiceError) as raised:
                await driver.do_job(job_name + "?")
            with pytest.raises(ostrilan.InvalidArgumentError):
                await driver.add_job("a\0b")
            with pytest.raises(ostrilan.ServiceError) as nothing:
                await driver.cancel_running()
            return raised.value.status, nothing.value.status

    assert run(main()) == (1, 7)
