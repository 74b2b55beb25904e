#include "Platform/ImageIO/Exiv2Support.h"

#include "Platform/ImageIO/Exiv2Include.h"

#include <mutex>

namespace tarvo::imageio {

namespace {
std::mutex& xmpToolkitMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Exiv2 calls this around every use of the XMP toolkit once it is initialised with it.
void lockXmpToolkit(void* data, bool lock)
{
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}
} // namespace

std::recursive_mutex& xmpCodecMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

void ensureExiv2Ready()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmpToolkit, &xmpToolkitMutex());
    });
}

} // namespace tarvo::imageio
