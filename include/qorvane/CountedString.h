// The text type of the interface. Texts that the application makes are its own, and the engine only reads them during
// a call. Texts that the engine returns go back through CQorvaneInterface::FreeString or FreeStringArray.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

/// Exactly `length` bytes with no terminating NUL. A length of 0 is the empty text, whatever `buffer` holds.
struct CountedString {
    uint32_t length = 0;
    /// Owned, from new[]. In a text made by the engine it is null exactly when the length is 0.
    char* buffer = nullptr;

    CountedString() = default;

    explicit CountedString(std::string_view text) : length(static_cast<uint32_t>(text.size()))
    {
        if (length != 0) {
            buffer = new char[length];
            text.copy(buffer, length);
        }
    }

    CountedString(const CountedString& other) : CountedString(other.View()) {}

    ~CountedString()
    {
        if (length != 0) {
            delete[] buffer;
        }
    }

    CountedString& operator=(std::string_view text)
    {
        CountedString copy(text);
        std::swap(length, copy.length);
        std::swap(buffer, copy.buffer);
        return *this;
    }

    CountedString& operator=(const CountedString& other) { return *this = other.View(); }

    /// The text, valid until this object changes.
    std::string_view View() const { return length != 0 ? std::string_view(buffer, length) : std::string_view(); }

    std::string ToString() const { return std::string(View()); }
};
