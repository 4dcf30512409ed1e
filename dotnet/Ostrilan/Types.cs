// The answers, owned by the application: copied out of the C answer, which
// is freed before the call returns.
using System.Collections.Generic;

namespace Ostrilan
{
    /// <summary>What a call of the C interface came to.</summary>
    public enum Result
    {
        /// <summary>The service answered.</summary>
        Ok = 0,
        /// <summary>No link: never connected, or the service was not reached.</summary>
        NotConnected,
        /// <summary>The link failed or closed before the answer arrived.</summary>
        LinkBroken,
        /// <summary>No answer within the time limit; the link is dropped.</summary>
        TimedOut,
        /// <summary>An answer arrived that could not be read.</summary>
        MalformedAnswer,
        /// <summary>No memory for the request or its answer.</summary>
        NoMemory,
        /// <summary>An argument was refused; nothing was sent.</summary>
        InvalidArgument,
    }

    /// <summary>One entry of the service's job list.</summary>
    public sealed class Job
    {
        internal Job(string name, uint unsignedValue, int signedValue, bool flag)
        {
            Name = name;
            UnsignedValue = unsignedValue;
            SignedValue = signedValue;
            Flag = flag;
        }

        /// <summary>The job's name.</summary>
        public string Name { get; private set; }
        /// <summary>The job's parameter.</summary>
        public uint UnsignedValue { get; private set; }
        /// <summary>The service's signed value for the job.</summary>
        public int SignedValue { get; private set; }
        /// <summary>The service's flag for the job.</summary>
        public bool Flag { get; private set; }
    }

    /// <summary>The numeric measurement of one angle.</summary>
    public sealed class Measurement
    {
        /// <summary>The angle measured at.</summary>
        public int Angle { get; internal set; }
        /// <summary>The 64-bit integer value.</summary>
        public long Integer64 { get; internal set; }
        /// <summary>The 32-bit integer value.</summary>
        public int Integer32 { get; internal set; }
        /// <summary>The spectrum's 31 values.</summary>
        public float[] Spectrum { get; internal set; }
        /// <summary>The first closing value.</summary>
        public float Value1 { get; internal set; }
        /// <summary>The second closing value.</summary>
        public float Value2 { get; internal set; }
        /// <summary>The third closing value.</summary>
        public float Value3 { get; internal set; }
    }

    /// <summary>The image of one angle: two byte blocks and their seven closing values.</summary>
    public sealed class Image
    {
        /// <summary>The angle imaged at.</summary>
        public int Angle { get; internal set; }
        /// <summary>The first byte block.</summary>
        public byte[] Bytes1 { get; internal set; }
        /// <summary>The second byte block.</summary>
        public byte[] Bytes2 { get; internal set; }
        /// <summary>The seven closing values.</summary>
        public double[] Info { get; internal set; }
    }

    /// <summary>A measurement result; both lists in ascending angle.</summary>
    public sealed class Measurements
    {
        internal Measurements(IReadOnlyList<Measurement> items, IReadOnlyList<Image> images)
        {
            Items = items;
            Images = images;
        }

        /// <summary>The numeric measurements.</summary>
        public IReadOnlyList<Measurement> Items { get; private set; }
        /// <summary>The images.</summary>
        public IReadOnlyList<Image> Images { get; private set; }
    }
}
