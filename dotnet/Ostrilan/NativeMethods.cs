// The C interface as P/Invoke declarations. Texts go in as NUL-terminated
// UTF-8 byte arrays and come out as pointers that Utf8 reads, never through
// the marshaller's own string conversion (which is the ANSI code page on
// Windows). "OstrilanDriverAPI" is OstrilanDriverAPI.dll on Windows; on other
// systems Ostrilan.dll.config maps it to libOstrilanDriverAPI.so.0.
using System;
using System.Runtime.InteropServices;

namespace Ostrilan
{
    internal static class NativeMethods
    {
        internal const string Library = "OstrilanDriverAPI";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern DriverHandle ostrilan_driver_new();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void ostrilan_driver_free(IntPtr driver);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr ostrilan_version();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr ostrilan_result_text(Result result);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr ostrilan_last_error();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_set_service_path(DriverHandle driver, byte[] program);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void ostrilan_set_timeout(DriverHandle driver, uint milliseconds);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_start_recording(DriverHandle driver, byte[] path);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_stop_recording(DriverHandle driver);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_connect(DriverHandle driver, out int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_net_connect(DriverHandle driver, byte[] address, out int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int ostrilan_is_connected(DriverHandle driver);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_disconnect(DriverHandle driver);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_terminate(DriverHandle driver);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_add_job(DriverHandle driver, byte[] name, byte[] data, uint parameter,
                                                       out int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_do_job(DriverHandle driver, byte[] name, out int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_delete_job(DriverHandle driver, byte[] name, out int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_cancel(DriverHandle driver, out int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_show_message(DriverHandle driver, byte[] utf8, out int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_get_jobs(DriverHandle driver, out IntPtr jobs, out int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_get_measure(DriverHandle driver, byte[] name, out IntPtr measurements,
                                                           out int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_get_sample(DriverHandle driver, byte[] name, int index,
                                                          out IntPtr measurements, out int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern Result ostrilan_get_log(DriverHandle driver, out IntPtr text, out UIntPtr size,
                                                       out int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void ostrilan_job_list_free(IntPtr jobs);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void ostrilan_measurements_free(IntPtr measurements);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void ostrilan_string_free(IntPtr text);

        // The C structures, field for field; size_t is UIntPtr, pointers IntPtr.
        [StructLayout(LayoutKind.Sequential)]
        internal struct JobList
        {
            public UIntPtr Count;
            public IntPtr Jobs;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct NativeJob
        {
            public IntPtr Name;
            public UIntPtr NameSize;
            public uint UnsignedValue;
            public int SignedValue;
            public int Flag;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct NativeMeasurements
        {
            public UIntPtr MeasurementCount;
            public IntPtr Measurements;
            public UIntPtr ImageCount;
            public IntPtr Images;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct NativeMeasurement
        {
            public int Angle;
            public long Integer64;
            public int Integer32;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 31)]
            public float[] Spectrum;
            public float Value1;
            public float Value2;
            public float Value3;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct NativeImage
        {
            public int Angle;
            public IntPtr Bytes1;
            public UIntPtr Bytes1Size;
            public IntPtr Bytes2;
            public UIntPtr Bytes2Size;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 7)]
            public double[] Info;
        }
    }
}
