// The line-buffered stream against a model of its flush rules. The input is
// a script: how each raw write behaves (takes all, takes part, takes
// nothing, fails, is interrupted) and a sequence of writes, flushes and a
// switch to unbuffered. The stream and the model run the same script; the
// raw writes they make, what each operation returns and what stays
// buffered must agree at every step.
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error_text.h"
#include "fuzz_support.h"
#include "platform/os_error.h"
#include "stdout_stream.h"
#include "wording.h"

namespace {

constexpr std::size_t kCapacity = 1024;

// The raw write's behaviour, one entry per call; past the end every call
// takes everything.
struct RawScript {
  std::vector<std::uint8_t> outcomes;
  std::size_t next = 0;
  std::vector<std::string> calls;  // what each call was asked to write

  lumvane::platform::WriteResult write(std::string_view bytes) {
    calls.emplace_back(bytes);
    std::uint8_t outcome = next < outcomes.size() ? outcomes[next++] : 0;
    switch (outcome % 8) {
      case 4: return 1 + (outcome >> 3) % bytes.size();  // a part, at least one byte
      case 5: return 0;
      case 6: return lumvane::platform::os_error(EPIPE);
      case 7: return lumvane::platform::os_error(EINTR);
      default: return bytes.size();
    }
  }
};

RawScript stream_raw, model_raw;
lumvane::platform::WriteResult stream_write(std::string_view bytes) {
  return stream_raw.write(bytes);
}

// The rules, as plainly as they can be put. A result is "" for success or
// the error's structured form.
class Model {
 public:
  std::string write(std::string_view data) {
    if (unbuffered_) return direct(data);
    std::size_t last = data.rfind('\n');
    if (last == std::string_view::npos) {
      // A completed line waiting goes out before a new one starts.
      if (!held_.empty() && held_.back() == '\n') {
        if (std::string error = flush(); !error.empty()) return error;
      }
      return buffered(data);
    }
    std::string_view lines = data.substr(0, last + 1);
    std::string_view rest = data.substr(last + 1);
    if (held_.empty()) {
      if (std::string error = direct(lines); !error.empty()) return error;
    } else {
      if (std::string error = buffered(lines); !error.empty()) return error;
      if (std::string error = flush(); !error.empty()) return error;
    }
    return buffered(rest);
  }

  std::string flush() {
    std::size_t done = 0;
    std::string error;
    while (done < held_.size()) {
      lumvane::platform::WriteResult written =
          model_raw.write(std::string_view(held_).substr(done));
      if (!written) {
        if (written.error().kind() == lumvane::ErrorKind::Interrupted) continue;
        error = structured_form(written.error());
        break;
      }
      if (*written == 0) {
        error =
            structured_form(lumvane::IoError::simple(lumvane::wording::kBufferedDataNotWritten));
        break;
      }
      done += *written;
    }
    held_.erase(0, done);
    return error;
  }

  void make_unbuffered() { unbuffered_ = true; }
  std::size_t held() const { return held_.size(); }

 private:
  std::string buffered(std::string_view data) {
    std::size_t spare = kCapacity - held_.size();
    if (data.size() < spare) {
      held_.append(data);
      return "";
    }
    if (data.size() > spare) {
      if (std::string error = flush(); !error.empty()) return error;
    }
    if (data.size() >= kCapacity) return direct(data);
    held_.append(data);
    return "";
  }

  std::string direct(std::string_view data) {
    while (!data.empty()) {
      lumvane::platform::WriteResult written = model_raw.write(data);
      if (!written) {
        if (written.error().kind() == lumvane::ErrorKind::Interrupted) continue;
        return structured_form(written.error());
      }
      if (*written == 0) {
        return structured_form(lumvane::IoError::simple(lumvane::wording::kWholeBufferNotWritten));
      }
      data.remove_prefix(*written);
    }
    return "";
  }

  std::string held_;
  bool unbuffered_ = false;
};

std::string outcome(const lumvane::Result<void>& result) {
  return result ? std::string() : structured_form(result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader input(data, size);
  std::string_view outcomes = input.bytes(input.byte());
  for (RawScript* raw : {&stream_raw, &model_raw}) {
    raw->outcomes.assign(outcomes.begin(), outcomes.end());
    raw->next = 0;
    raw->calls.clear();
  }

  lumvane::LineBuffer stream{&stream_write};
  Model model;
  std::size_t letter = 0;  // the writes' bytes run through the alphabet
  while (!input.empty()) {
    std::uint8_t op = input.byte();
    std::string stream_result, model_result;
    if (op < 200) {
      // A write. Short ones, long ones (up to 3 KiB, so that data larger
      // than the buffer occurs) and ones sized at the edges: one byte either
      // side of the free space or of the buffer's capacity. Up to three line
      // feeds anywhere in it.
      std::size_t length = (input.byte() | (std::size_t{input.byte()} << 8)) % 3072;
      if (op < 80) {
        length %= 40;
      } else if (op >= 160) {
        std::size_t edge = op < 180 ? kCapacity - model.held() : kCapacity;
        length = edge + length % 3;
        length = length > 0 ? length - 1 : 0;
      }
      std::string text(length, ' ');
      for (char& c : text) c = static_cast<char>('a' + letter++ % 26);
      for (int feeds = input.byte() % 4; feeds > 0 && length > 0; --feeds) {
        text[(input.byte() | (std::size_t{input.byte()} << 8)) % length] = '\n';
      }
      stream_result = outcome(stream.write_all(text));
      model_result = model.write(text);
    } else if (op < 250) {
      stream_result = outcome(stream.flush());
      model_result = model.flush();
    } else {
      stream.make_unbuffered();
      model.make_unbuffered();
    }
    FUZZ_CHECK(stream_result == model_result);
    FUZZ_CHECK(stream_raw.calls == model_raw.calls);
    FUZZ_CHECK(stream.buffered() == model.held());
  }
  FUZZ_CHECK(outcome(stream.flush()) == model.flush());
  FUZZ_CHECK(stream_raw.calls == model_raw.calls);
  return 0;
}
