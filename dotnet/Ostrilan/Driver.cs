// A link to the driver service through the C interface. Each request throws
// unless it came to an answer with status 0; the exception's message names
// the request and the detail of the failure (ostrilan_last_error, read on
// the same thread right after the call). One Driver is used by one thread at
// a time; different Drivers may be used on different threads at once.
using System;
using System.Collections.Generic;
using System.Threading;

namespace Ostrilan
{
    /// <summary>A link to the driver service; Dispose frees the link and never ends the service.</summary>
    public sealed class Driver : IDisposable
    {
        private const uint NoTimeLimit = 0xFFFFFFFF;
        private readonly DriverHandle handle;
        private TimeSpan timeout = System.Threading.Timeout.InfiniteTimeSpan;

        /// <summary>A driver without a link. When nobody listens, Connect starts `servicePath`,
        /// or "OstrilanDriver.exe" in the current directory when it is null.</summary>
        public Driver(string servicePath = null)
        {
            handle = NativeMethods.ostrilan_driver_new();
            if (handle.IsInvalid) throw new OutOfMemoryException("ostrilan_driver_new: no memory for a driver");
            if (servicePath == null) return;
            try
            {
                Check(NativeMethods.ostrilan_set_service_path(handle, Utf8.Encode(servicePath, "servicePath")),
                      Named("Driver", servicePath));
            }
            catch
            {
                handle.Dispose();  // no Driver came to be, so nobody else would free it before the finalizer
                throw;
            }
        }

        /// <summary>The library's version as "MAJOR.MINOR.PATCH".</summary>
        public static string Version
        {
            get { return Utf8.DecodeTerminated(NativeMethods.ostrilan_version()); }
        }

        /// <summary>True while the driver holds a link.</summary>
        public bool IsConnected
        {
            get { return NativeMethods.ostrilan_is_connected(handle) != 0; }
        }

        /// <summary>The limit of every later request, the connect handshake included;
        /// Timeout.InfiniteTimeSpan (the default) waits for each answer without one.</summary>
        public TimeSpan Timeout
        {
            get { return timeout; }
            set
            {
                uint milliseconds = NoTimeLimit;
                if (value != System.Threading.Timeout.InfiniteTimeSpan)
                {
                    if (value < TimeSpan.Zero) throw new ArgumentOutOfRangeException("value", "a negative time limit");
                    // Beyond the C interface's range there is no limit to speak of.
                    // Rounded up: a part of a millisecond must not become no time at all.
                    double wanted = Math.Ceiling(value.TotalMilliseconds);
                    if (wanted < NoTimeLimit) milliseconds = (uint)wanted;
                }
                NativeMethods.ostrilan_set_timeout(handle, milliseconds);
                timeout = value;
            }
        }

        /// <summary>Links to the service (starting it when nobody answers) and performs the connect handshake.</summary>
        public void Connect()
        {
            int status;
            Check(NativeMethods.ostrilan_connect(handle, out status), status, "Connect()");
        }

        /// <summary>As Connect, with the net-connect handshake that hands the four bytes of `address` to the service.</summary>
        public void NetConnect(byte[] address)
        {
            if (address == null) throw new ArgumentNullException("address");
            if (address.Length != 4) throw new ArgumentException("an address is four bytes", "address");
            int status;
            Check(NativeMethods.ostrilan_net_connect(handle, address, out status), status, "NetConnect()");
        }

        /// <summary>Drops the link without ending the service; the driver can connect again.</summary>
        public void Disconnect()
        {
            Check(NativeMethods.ostrilan_disconnect(handle), "Disconnect()");
        }

        /// <summary>Asks the service to end; the request has no answer.</summary>
        public void Terminate()
        {
            Check(NativeMethods.ostrilan_terminate(handle), "Terminate()");
        }

        /// <summary>Adds the job `name` with `data` and `parameter`.</summary>
        public void AddJob(string name, string data = "", uint parameter = 0)
        {
            int status;
            var result = NativeMethods.ostrilan_add_job(handle, Utf8.Encode(name, "name"), Utf8.Encode(data, "data"),
                                                         parameter, out status);
            Check(result, status, Named("AddJob", name));
        }

        /// <summary>Runs the job `name`.</summary>
        public void DoJob(string name)
        {
            int status;
            Check(NativeMethods.ostrilan_do_job(handle, Utf8.Encode(name, "name"), out status), status,
                  Named("DoJob", name));
        }

        /// <summary>Deletes the job `name`.</summary>
        public void DeleteJob(string name)
        {
            int status;
            Check(NativeMethods.ostrilan_delete_job(handle, Utf8.Encode(name, "name"), out status), status,
                  Named("DeleteJob", name));
        }

        /// <summary>Cancels the work in progress.</summary>
        public void Cancel()
        {
            int status;
            Check(NativeMethods.ostrilan_cancel(handle, out status), status, "Cancel()");
        }

        /// <summary>Asks the service to show `text` to the user.</summary>
        public void ShowMessage(string text)
        {
            int status;
            Check(NativeMethods.ostrilan_show_message(handle, Utf8.Encode(text, "text"), out status), status,
                  "ShowMessage()");
        }

        /// <summary>The service's job list.</summary>
        public IReadOnlyList<Job> GetJobs()
        {
            IntPtr list;
            int status;
            Check(NativeMethods.ostrilan_get_jobs(handle, out list, out status), status, "GetJobs()");
            try
            {
                return Answers.CopyJobs(list);
            }
            finally
            {
                NativeMethods.ostrilan_job_list_free(list);
            }
        }

        /// <summary>The measurements of the job `name`.</summary>
        public Measurements GetMeasure(string name)
        {
            IntPtr answer;
            int status;
            Check(NativeMethods.ostrilan_get_measure(handle, Utf8.Encode(name, "name"), out answer, out status), status,
                  Named("GetMeasure", name));
            return TakeMeasurements(answer);
        }

        /// <summary>Sample `index` of the measurements of the job `name`.</summary>
        public Measurements GetSample(string name, int index)
        {
            IntPtr answer;
            int status;
            var result = NativeMethods.ostrilan_get_sample(handle, Utf8.Encode(name, "name"), index, out answer,
                                                            out status);
            Check(result, status, Named("GetSample", name));
            return TakeMeasurements(answer);
        }

        /// <summary>The service's log. A non-zero status throws ServiceException, as for every request.</summary>
        public string GetLog()
        {
            IntPtr text;
            UIntPtr size;
            int status;
            var result = NativeMethods.ostrilan_get_log(handle, out text, out size, out status);
            try
            {
                // The log comes with any status: it is freed whatever the status says.
                Check(result, status, "GetLog()");
                return Utf8.Decode(text, (long)size.ToUInt64());
            }
            finally
            {
                NativeMethods.ostrilan_string_free(text);
            }
        }

        /// <summary>Records every frame of the link into a new pcap file at `path`.</summary>
        public void StartRecording(string path)
        {
            Check(NativeMethods.ostrilan_start_recording(handle, Utf8.Encode(path, "path")),
                  Named("StartRecording", path));
        }

        /// <summary>Ends the recording and closes its file.</summary>
        public void StopRecording()
        {
            Check(NativeMethods.ostrilan_stop_recording(handle), "StopRecording()");
        }

        /// <summary>Frees the link at once; the service keeps running.</summary>
        public void Dispose()
        {
            handle.Dispose();
        }

        private static Measurements TakeMeasurements(IntPtr answer)
        {
            try
            {
                return Answers.CopyMeasurements(answer);
            }
            finally
            {
                NativeMethods.ostrilan_measurements_free(answer);
            }
        }

        private static string Named(string request, string text)
        {
            return request + "(\"" + text + "\")";
        }

        private static void Check(Result result, string request)
        {
            Check(result, 0, request);
        }

        // Throws unless the call gave Ok with status 0. The detail is read
        // here, on the thread that made the call, before anything else calls
        // the library.
        private static void Check(Result result, int status, string request)
        {
            if (result == Result.Ok)
            {
                if (status == 0) return;
                throw new ServiceException(status, request + ": the driver service answered with status " + status);
            }
            string detail = Utf8.DecodeTerminated(NativeMethods.ostrilan_last_error());
            if (detail.Length == 0) detail = Utf8.DecodeTerminated(NativeMethods.ostrilan_result_text(result));
            string message = request + ": " + detail;
            switch (result)
            {
                case Result.NotConnected: throw new NotConnectedException(message);
                case Result.LinkBroken: throw new LinkBrokenException(message);
                case Result.TimedOut: throw new RequestTimeoutException(message);
                case Result.MalformedAnswer: throw new MalformedAnswerException(message);
                case Result.InvalidArgument: throw new ArgumentException(message);
                default: throw new OstrilanException(result, message);
            }
        }
    }
}
