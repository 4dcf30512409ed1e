#!/usr/bin/env bash
# Exit status 0 when something accepts connections on 127.0.0.1:8889.
(exec 3<>/dev/tcp/127.0.0.1/8889) 2>/dev/null
