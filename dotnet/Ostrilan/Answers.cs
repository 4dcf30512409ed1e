// Copies the C answers into the binding's own objects; the caller frees them.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Ostrilan
{
    internal static class Answers
    {
        internal static IReadOnlyList<Job> CopyJobs(IntPtr answer)
        {
            var list = Marshal.PtrToStructure<NativeMethods.JobList>(answer);
            int count = checked((int)list.Count.ToUInt64());
            var jobs = new List<Job>(count);
            int size = Marshal.SizeOf<NativeMethods.NativeJob>();
            for (int i = 0; i < count; ++i)
            {
                var job = Marshal.PtrToStructure<NativeMethods.NativeJob>(IntPtr.Add(list.Jobs, i * size));
                jobs.Add(new Job(Utf8.Decode(job.Name, (long)job.NameSize.ToUInt64()), job.UnsignedValue,
                                 job.SignedValue, job.Flag != 0));
            }
            return jobs.AsReadOnly();
        }

        internal static Measurements CopyMeasurements(IntPtr answer)
        {
            var all = Marshal.PtrToStructure<NativeMethods.NativeMeasurements>(answer);
            int count = checked((int)all.MeasurementCount.ToUInt64());
            var items = new List<Measurement>(count);
            int size = Marshal.SizeOf<NativeMethods.NativeMeasurement>();
            for (int i = 0; i < count; ++i)
            {
                var m = Marshal.PtrToStructure<NativeMethods.NativeMeasurement>(IntPtr.Add(all.Measurements, i * size));
                items.Add(new Measurement {
                    Angle = m.Angle, Integer64 = m.Integer64, Integer32 = m.Integer32, Spectrum = m.Spectrum,
                    Value1 = m.Value1, Value2 = m.Value2, Value3 = m.Value3,
                });
            }
            count = checked((int)all.ImageCount.ToUInt64());
            var images = new List<Image>(count);
            size = Marshal.SizeOf<NativeMethods.NativeImage>();
            for (int i = 0; i < count; ++i)
            {
                var image = Marshal.PtrToStructure<NativeMethods.NativeImage>(IntPtr.Add(all.Images, i * size));
                images.Add(new Image {
                    Angle = image.Angle, Bytes1 = CopyBytes(image.Bytes1, image.Bytes1Size),
                    Bytes2 = CopyBytes(image.Bytes2, image.Bytes2Size), Info = image.Info,
                });
            }
            return new Measurements(items.AsReadOnly(), images.AsReadOnly());
        }

        private static byte[] CopyBytes(IntPtr bytes, UIntPtr size)
        {
            var copy = new byte[checked((int)size.ToUInt64())];
            if (copy.Length > 0) Marshal.Copy(bytes, copy, 0, copy.Length);
            return copy;
        }
    }
}
