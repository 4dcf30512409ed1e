// The owner of one ostrilan_driver: the runtime frees it exactly once, also
// when the Driver is finalized without Dispose, and never while a call that
// uses it is under way.
using System;
using System.Runtime.InteropServices;

namespace Ostrilan
{
    internal sealed class DriverHandle : SafeHandle
    {
        private DriverHandle() : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            // Frees the link; the service keeps running.
            NativeMethods.ostrilan_driver_free(handle);
            return true;
        }
    }
}
