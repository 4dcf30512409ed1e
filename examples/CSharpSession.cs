// A whole session through the .NET binding Ostrilan.dll: link to the driver
// service (starting "OstrilanDriver.exe" from the current directory when
// nobody answers on 127.0.0.1:8889), add a job, run it, list the jobs, fetch
// its measurements and a sample, read the log, show a message and ask the
// service to end. Build: mcs -r:Ostrilan.dll CSharpSession.cs
using System;
using Ostrilan;

internal static class CSharpSession
{
    private static int Main()
    {
        Console.WriteLine("OstrilanDriverAPI " + Driver.Version);
        using (var driver = new Driver())
        {
            try
            {
                driver.Connect();
                driver.AddJob("csharp-session", "samples=2", 1);
                driver.DoJob("csharp-session");
                foreach (Job job in driver.GetJobs())
                    Console.WriteLine("  job {0} (parameter {1}, runs {2})", job.Name, job.UnsignedValue,
                                      job.SignedValue);

                Measurements result = driver.GetMeasure("csharp-session");
                foreach (Measurement m in result.Items)
                    Console.WriteLine("  angle {0}: first value {1}", m.Angle, m.Spectrum[0]);
                Console.WriteLine("  {0} images", result.Images.Count);
                Console.WriteLine("  sample 1: {0} measurements", driver.GetSample("csharp-session", 1).Items.Count);

                Console.WriteLine("  {0} characters of log", driver.GetLog().Length);
                driver.ShowMessage("Messung fertig \u2713");
                driver.Terminate();  // only if the service should end
                Console.WriteLine("CSharpSession: done");
                return 0;
            }
            catch (ServiceException refused)
            {
                Console.Error.WriteLine("CSharpSession: refused with status {0}: {1}", refused.Status, refused.Message);
            }
            catch (OstrilanException failed)
            {
                Console.Error.WriteLine("CSharpSession: " + failed.Message);
            }
            // Also after a failed step: leave no service behind.
            try
            {
                if (driver.IsConnected) driver.Terminate();
            }
            catch (OstrilanException)
            {
            }
            return 1;
        }
    }
}
