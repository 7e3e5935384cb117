// Move-only owners of what a run opens and may release silently: the copy
// under construction (abandoned unless published) and the playlist folder.
#pragma once

#include <cstdio>
#include <memory>
#include <utility>

#include "platform/entries.h"
#include "platform/path.h"
#include "platform/publish.h"

namespace platform {

class owned_copy {
  public:
    owned_copy() = default;
    explicit owned_copy(const native_string &save_path) : copy_(begin_copy(save_path)) {}
    owned_copy(owned_copy &&other) noexcept : copy_(std::exchange(other.copy_, pending_copy{})) {}
    owned_copy &operator=(owned_copy &&other) noexcept
    {
        if (this != &other) {
            abandon_copy(copy_);
            copy_ = std::exchange(other.copy_, pending_copy{});
        }
        return *this;
    }
    owned_copy(const owned_copy &) = delete;
    owned_copy &operator=(const owned_copy &) = delete;
    // Whatever was not published is abandoned: the save name keeps what it held.
    ~owned_copy() { abandon_copy(copy_); }

    std::FILE *file() const { return copy_.file; }
    // Puts the copy in place; the writer must have flushed it already.
    bool publish() { return publish_copy(copy_); }
    void abandon() { abandon_copy(copy_); }

  private:
    pending_copy copy_{};
};

class owned_folder {
  public:
    owned_folder(const native_string &path, const native_string &playlist_path, bool marked)
        : folder_(open_folder(path, playlist_path, marked))
    {
    }
    owned_folder(owned_folder &&other) noexcept : folder_(std::move(other.folder_))
    {
        other.folder_.handle = -1;
    }
    owned_folder &operator=(owned_folder &&) = delete;
    owned_folder(const owned_folder &) = delete;
    owned_folder &operator=(const owned_folder &) = delete;
    ~owned_folder() { close_folder(folder_); }

    const folder &get() const { return folder_; }

  private:
    folder folder_;
};

// Closes a stream that was only read: nothing is lost with its close.
struct read_stream_closer {
    void operator()(std::FILE *stream) const { (void)std::fclose(stream); }
};
using owned_read_stream = std::unique_ptr<std::FILE, read_stream_closer>;

} // namespace platform
