// The .NET binding under mono against the Linux shared library and the
// simulated service, started from the path given as the first argument: a
// whole session with texts beyond ASCII both ways, each exception, the link
// freed by leaving a using block as the service sees it, and measurements
// whose images are several MiB. A plain runner: each case runs, its failure
// is printed, and the exit code says whether all held.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Text.RegularExpressions;
using System.Threading;
using Ostrilan;

internal static class BindingTests
{
    private static string service;
    private static int failures;

    private static void Expect(bool holds, string what)
    {
        if (holds) return;
        Console.Error.WriteLine("BindingTests: FAILED: " + what);
        ++failures;
    }

    // Runs `request`, which must throw exactly `T`; gives the exception (null when it did not).
    private static T Thrown<T>(string name, Action request) where T : Exception
    {
        try
        {
            request();
        }
        catch (Exception error)
        {
            Expect(error.GetType() == typeof(T), name + " threw " + error.GetType().Name + ": " + error.Message);
            Console.WriteLine("{0,-22} {1}: {2}", name, error.GetType().Name, error.Message);
            return error as T;
        }
        Expect(false, name + " did not throw " + typeof(T).Name);
        return null;
    }

    private static void WholeSession()
    {
        const string job = "Spektrum-\u00e4\u20ac\U0001F600";  // ä, €, and one beyond the BMP
        const string message = "Messung fertig \u2713 \u00fc\U0001F52C";
        using (var driver = new Driver(service))
        {
            driver.Connect();
            Expect(driver.IsConnected, "connected after Connect");
            driver.AddJob(job, "samples=2", 3);
            driver.DoJob(job);
            var listed = driver.GetJobs().FirstOrDefault(j => j.Name == job);
            Expect(listed != null && listed.UnsignedValue == 3, "the job list gives the name back as it was sent");
            var measure = driver.GetMeasure(job);
            Expect(measure.Items.Count > 0 && measure.Items[0].Spectrum.Length == 31, "31 spectrum values");
            Expect(measure.Items.Count > 0 && measure.Items[0].Integer32 == 2, "the measure counts its 2 samples");
            Expect(measure.Images.Count > 0 && measure.Images[0].Bytes1.Length > 0, "images hold bytes");
            Expect(measure.Images.Count > 0 && measure.Images[0].Info.Length == 7, "seven closing values");
            Expect(driver.GetSample(job, 1).Items.Count > 0, "the sample holds measurements");
            driver.ShowMessage(message);
            string log = driver.GetLog();
            Expect(log.Contains(job), "the log names the job as it was sent");
            Expect(log.Contains(message), "the log holds the message as it was sent");
            driver.DeleteJob(job);
            Expect(Driver.Version.Split('.').Length == 3, "Version is MAJOR.MINOR.PATCH: " + Driver.Version);
        }
    }

    private static void EachException()
    {
        using (var driver = new Driver(service))
        {
            driver.Connect();
            var refused = Thrown<ServiceException>("refused request", () => driver.DoJob("no-such-job"));
            Expect(refused != null && refused.Status != 0 && refused.Result == Result.Ok, "a refusal's status");

            driver.AddJob("silent", "fault=do-job:silent");
            driver.Timeout = TimeSpan.FromMilliseconds(300);
            var late = Thrown<RequestTimeoutException>("time-out", () => driver.DoJob("silent"));
            Expect(late != null && late.Message.Contains("300 ms"), "the time-out names the limit");
            Expect(!driver.IsConnected, "a time-out drops the link");
            Thrown<NotConnectedException>("after the time-out", () => driver.GetJobs());
            driver.Timeout = Timeout.InfiniteTimeSpan;

            driver.Connect();
            driver.AddJob("closing", "samples=1 fault=get-measure:close");
            driver.DoJob("closing");
            var broken = Thrown<LinkBrokenException>("broken link", () => driver.GetMeasure("closing"));
            Expect(broken != null && broken.Message.Contains("GetMeasure(\"closing\")"), "names the request");

            driver.Connect();
            driver.AddJob("garbled", "samples=1 fault=get-measure:garbage");
            driver.DoJob("garbled");
            Thrown<MalformedAnswerException>("malformed answer", () => driver.GetMeasure("garbled"));

            driver.Connect();
            Thrown<ArgumentException>("lone surrogate", () => driver.ShowMessage("\ud800"));
            Thrown<ArgumentException>("NUL in a name", () => driver.DoJob("a\0b"));
            Thrown<ArgumentException>("short address", () => driver.NetConnect(new byte[3]));
            Thrown<ArgumentNullException>("null name", () => driver.DoJob(null));
            var refusedPath = Thrown<ArgumentException>("unwritable recording",
                                                        () => driver.StartRecording("/nonexistent/dir/link.pcap"));
            Expect(refusedPath != null && refusedPath.Message.Contains("could not be made"), "the C detail");
            Expect(driver.IsConnected, "a refused argument keeps the link");
        }
        Thrown<ArgumentException>("empty service path", () => new Driver(""));
        var disposed = new Driver(service);
        disposed.Dispose();
        Thrown<ObjectDisposedException>("disposed driver", () => disposed.Connect());
    }

    // Leaving the using block frees the link: the service logs its close.
    private static void UsingFreesTheLink()
    {
        using (var driver = new Driver(service))
        {
            driver.Connect();
            driver.ShowMessage("dispose-probe");
        }
        using (var observer = new Driver(service))
        {
            observer.Connect();
            // "[  0.334] client 6: message: dispose-probe"
            string client = Regex.Match(observer.GetLog(), @"(client \d+): message: dispose-probe").Groups[1].Value;
            Expect(client.Length > 0, "the log names the client of the message");
            bool closed = false;
            for (int i = 0; i < 200 && !closed; ++i)
            {
                closed = observer.GetLog().Contains(client + " disconnected");
                if (!closed) Thread.Sleep(10);
            }
            Expect(closed, "the service saw " + client + "'s link close");
            observer.Terminate();
        }
    }

    // A service of large images, started here with its option; a driver
    // that cannot start one itself waits for its listener.
    private static void ImagesOfSeveralMiB()
    {
        using (var started = Process.Start(new ProcessStartInfo(service, "--image-size 2048x1536") {
                   UseShellExecute = false }))
        using (var driver = new Driver("/nonexistent/OstrilanDriver.exe"))
        {
            for (int i = 0; i < 500 && !driver.IsConnected; ++i)
            {
                try
                {
                    driver.Connect();
                }
                catch (NotConnectedException)
                {
                    Thread.Sleep(20);
                }
            }
            driver.AddJob("large", "samples=1");
            driver.DoJob("large");
            var measure = driver.GetMeasure("large");
            long bytes = measure.Images.Sum(image => (long)image.Bytes1.Length + image.Bytes2.Length);
            Expect(measure.Images.Count > 0 && measure.Images[0].Bytes1.Length == 2048 * 1536,
                   "each image holds 2048 x 1536 bytes");
            Console.WriteLine("{0,-22} {1} images, {2:F1} MiB", "large images", measure.Images.Count,
                              bytes / 1048576.0);
            driver.Terminate();
            Expect(started.WaitForExit(10000), "the service ended on the terminate request");
        }
    }

    private static int Main(string[] arguments)
    {
        if (arguments.Length != 1)
        {
            Console.Error.WriteLine("usage: BindingTests.exe <service program>");
            return 2;
        }
        service = arguments[0];
        var cases = new Dictionary<string, Action> {
            { "whole session", WholeSession }, { "each exception", EachException },
            { "using frees the link", UsingFreesTheLink }, { "images of several MiB", ImagesOfSeveralMiB },
        };
        foreach (var c in cases)
        {
            try
            {
                c.Value();
                Console.WriteLine("{0}: done", c.Key);
            }
            catch (Exception error)
            {
                Expect(false, c.Key + ": " + error);
            }
        }
        return failures == 0 ? 0 : 1;
    }
}
