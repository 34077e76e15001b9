// A stand-in sender library. Its answer encodes what it was given, so a test can tell that it
// received a pointer to the length byte followed by the characters.
#include <cstdint>

#ifdef WITH_ENTRY
extern "C" __attribute__((visibility("default"))) std::int32_t
fw32sndkey_send(const unsigned char* keyString) {
    const unsigned length = keyString[0];
    return static_cast<std::int32_t>(length * 1000 + (length > 0 ? keyString[length] : 0));
}
#else
extern "C" __attribute__((visibility("default"))) int fw32sndkey_other() {
    return 0;
}
#endif
