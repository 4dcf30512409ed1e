// The exceptions of the binding: one family rooted at OstrilanException, as
// the other bindings have it. A refused argument is an ArgumentException.
using System;

namespace Ostrilan
{
    /// <summary>A request that did not come to an answer with status 0.</summary>
    public class OstrilanException : Exception
    {
        /// <summary>An exception of `result` described by `message`.</summary>
        public OstrilanException(Result result, string message) : base(message)
        {
            Result = result;
        }

        /// <summary>The C interface's result (Ok for a ServiceException).</summary>
        public Result Result { get; private set; }
    }

    /// <summary>The service answered with a non-zero status, a refused handshake included.</summary>
    public sealed class ServiceException : OstrilanException
    {
        /// <summary>The service's `status` for the request described by `message`.</summary>
        public ServiceException(int status, string message) : base(Result.Ok, message)
        {
            Status = status;
        }

        /// <summary>The service's own status; never 0.</summary>
        public int Status { get; private set; }
    }

    /// <summary>No link: never connected, disconnected, dropped after a time-out, or the service was not reached.</summary>
    public sealed class NotConnectedException : OstrilanException
    {
        /// <summary>The exception described by `message`.</summary>
        public NotConnectedException(string message) : base(Result.NotConnected, message)
        {
        }
    }

    /// <summary>The link failed or was closed before the answer arrived.</summary>
    public sealed class LinkBrokenException : OstrilanException
    {
        /// <summary>The exception described by `message`.</summary>
        public LinkBrokenException(string message) : base(Result.LinkBroken, message)
        {
        }
    }

    /// <summary>No answer within Driver.Timeout; the link has been dropped.</summary>
    public sealed class RequestTimeoutException : OstrilanException
    {
        /// <summary>The exception described by `message`.</summary>
        public RequestTimeoutException(string message) : base(Result.TimedOut, message)
        {
        }
    }

    /// <summary>An answer arrived that could not be read.</summary>
    public sealed class MalformedAnswerException : OstrilanException
    {
        /// <summary>The exception described by `message`.</summary>
        public MalformedAnswerException(string message) : base(Result.MalformedAnswer, message)
        {
        }
    }
}
