"""A whole session from Python: link to the driver service (starting the
program given on the command line when nobody answers on 127.0.0.1:8889),
add a job, run it, list the jobs, fetch its measurements and a sample, read
the log, show a message, plot the spectra and ask the service to end.

    PYTHONPATH=python python3 examples/python_session.py ./OstrilanDriver.exe spectra.png
"""

import sys

import ostrilan


def main(service, plot):
    with ostrilan.Driver(service) as driver:
        try:
            driver.add_job("python-session", "samples=3")
            driver.do_job("python-session")
            print("jobs:", ", ".join(job.name for job in driver.jobs()))
            result = driver.measure("python-session")
            print(f"measured {len(result.angles)} angles: {list(result.angles)}; {len(result.images)} images")
            sample = driver.sample("python-session", 1)
            print(f"sample 1 differs from the mean by {abs(sample.spectra - result.spectra).max():.4f} at most")
            print(f"log: {len(driver.log().splitlines())} lines")
            driver.show_message("Python session finished \u2713")
            # The protocol does not say which wavelengths the 31 values belong
            # to; these are this example's own labels.
            ostrilan.plot_spectra(result, plot, wavelengths=range(400, 710, 10))
            print("wrote", plot)
        finally:
            driver.terminate()  # also after a failed step: leave no service behind


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: python_session.py SERVICE_PROGRAM PLOT.png")
    main(sys.argv[1], sys.argv[2])
