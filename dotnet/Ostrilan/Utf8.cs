// Texts cross the C interface as UTF-8 on every platform.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Ostrilan
{
    internal static class Utf8
    {
        // Strict: a lone surrogate is refused instead of becoming U+FFFD.
        private static readonly UTF8Encoding Strict = new UTF8Encoding(false, true);

        /// <summary>`text` as NUL-terminated UTF-8 for the C interface.</summary>
        internal static byte[] Encode(string text, string parameter)
        {
            if (text == null) throw new ArgumentNullException(parameter);
            if (text.IndexOf('\0') >= 0)
                throw new ArgumentException("the text holds a NUL character, which would end it early", parameter);
            byte[] bytes;
            try
            {
                bytes = Strict.GetBytes(text);
            }
            catch (EncoderFallbackException failure)
            {
                throw new ArgumentException("the text is not valid UTF-16 (a lone surrogate)", parameter, failure);
            }
            Array.Resize(ref bytes, bytes.Length + 1);
            return bytes;
        }

        /// <summary>The `size` bytes at `text` as a string (invalid UTF-8 becomes U+FFFD).</summary>
        internal static string Decode(IntPtr text, long size)
        {
            if (text == IntPtr.Zero || size == 0) return string.Empty;
            var bytes = new byte[size];
            Marshal.Copy(text, bytes, 0, bytes.Length);
            return Encoding.UTF8.GetString(bytes);
        }

        /// <summary>The NUL-terminated text at `text`.</summary>
        internal static string DecodeTerminated(IntPtr text)
        {
            if (text == IntPtr.Zero) return string.Empty;
            int size = 0;
            while (Marshal.ReadByte(text, size) != 0) ++size;
            return Decode(text, size);
        }
    }
}
