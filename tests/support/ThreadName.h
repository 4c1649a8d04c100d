#pragma once

#include <pthread.h>

#include <string>

namespace kel::test {

// The name of the calling thread: a SerialQueue's thread carries the first 15
// bytes of its label, so a destructor can tell which queue it ran on.
inline std::string currentThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

}  // namespace kel::test
