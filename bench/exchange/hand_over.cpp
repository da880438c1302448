// hand_over: until the worker's thread runs, the worker asleep before. Two inputs tell from when on: "wake", from the
// moment the request lies ready and the worker is to be woken; "request", from the moment the driving thread hands a
// request of 10 KB over, which everybody copies, the peers with memcpy and without looking at it. One iteration is one
// hand-over, its time the latency; p50_us is the median of a repetition, without what the system's other work added
// here and there.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bridge_services.h"
#include "exchange.h"
#include "wreq_async.h"
#include "zel_rtc_speech_to_text.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Longer than any of the workers needs to fall asleep again.
constexpr std::chrono::microseconds kPause{200};

enum class From { kRequest, kWake };

// The hand-over under way: when it began, and when the worker began to run, 0 while that sleeps.
Clock::time_point begun;
std::atomic<Clock::rep> woken;

void note_begun() {
  begun = Clock::now();
}
void note_woken() {
  woken.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
}

// The exchange itself ends at once, the URL having no scheme.
const WreqRequest& request() {
  static const std::array<WreqHeader, 3> headers = {WreqHeader{"Content-Type", "audio/ogg; codecs=opus"},
                                                    {"Authorization", "Bearer tttttttttttttttttttttttttttttttt"},
                                                    {"Accept", "application/json"}};
  static const std::vector<std::uint8_t> body(10'240);
  static const WreqRequest made = {
      "//127.0.0.1:80/stt?language=en-US&speaker=user01", "POST", 3, headers.data(), body.data(), 10'240, 20, {}};
  return made;
}

// Room for a copy of that request.
class RequestCopy {
 public:
  void copy() {
    char* out = bytes_.data();
    const auto put = [&out](const void* from, std::size_t size) {
      std::memcpy(out, from, size);
      out += size;
    };
    const auto put_text = [&put](const char* text) { put(text, std::strlen(text) + 1); };
    put_text(request().url);
    put_text(request().method);
    for (std::int32_t i = 0; i < request().num_headers; ++i) {
      put_text(request().headers[i].key);
      put_text(request().headers[i].value);
    }
    put(request().data, static_cast<std::size_t>(request().data_len));
  }

 private:
  std::array<char, 12'288> bytes_;
};

// The plug-in's worker on the reference host's event and thread.
template <From from>
class Plugin {
 public:
  Plugin() {
    table_.event_wait = [](void* event) {
      zel::host::bridge_interface().table->event_wait(event);
      note_woken();
    };
    if (from == From::kWake) {
      table_.event_signal = [](void* event) {
        note_begun();
        zel::host::bridge_interface().table->event_signal(event);
      };
    }
    table_.err_notify2 = [](std::uint32_t, const char*, std::uint64_t, std::uint64_t) {};
    const ZelBaseRtcBridgeInterface record = {ZEL_BASE_RTC_BRIDGE_VERSION, &table_};
    zelRtcSpeechToText_SetBaseRtcBridgeInterface(&record);
    const ZelWreqAsyncConfig config = {3, 14, 512, 1024, 81'920, 0, 0, 1232};  // as the recognizer has it
    work_.resize(static_cast<std::size_t>(zelWreqAsync_CalculateWorkSize(&config)));
    worker_ = zelWreqAsync_Create(&config, work_.data(), static_cast<std::int32_t>(work_.size()));
    if (worker_ == nullptr) throw std::runtime_error("worker");
  }
  ~Plugin() {
    zelWreqAsync_Destroy(worker_);
    zelRtcSpeechToText_SetBaseRtcBridgeInterface(&zel::host::bridge_interface());
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  void hand_over() {
    if (from == From::kRequest) note_begun();
    zelWreqAsync_Request(worker_, &request());
  }
  void finish() { zelWreqAsync_Stop(worker_); }

 private:
  BridgeTable table_ = *zel::host::bridge_interface().table;
  std::vector<char> work_;
  WreqAsync* worker_ = nullptr;
};

// What the hand-over cannot do without: the copy, one store, one futex wake.
template <From from>
class Futex {
 public:
  Futex() : thread_([this] { run(); }) {}
  ~Futex() {
    hand(kEnd);
    thread_.join();
  }
  Futex(const Futex&) = delete;
  Futex& operator=(const Futex&) = delete;

  void hand_over() {
    if (from == From::kRequest) note_begun();
    copy_.copy();
    if (from == From::kWake) note_begun();
    hand(kWork);
  }
  void finish() {}

 private:
  enum : std::uint32_t { kNothing, kWork, kEnd };

  void hand(std::uint32_t what) {
    word_.store(what, std::memory_order_release);
    syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  void run() {
    for (;;) {
      while (word_.load(std::memory_order_acquire) == kNothing)
        syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, kNothing, nullptr, nullptr, 0);
      if (word_.exchange(kNothing, std::memory_order_acq_rel) == kEnd) return;
      note_woken();
    }
  }

  RequestCopy copy_;
  std::atomic<std::uint32_t> word_{kNothing};
  std::thread thread_;
};

template <From from>
class ConditionVariable {
 public:
  ConditionVariable() : thread_([this] { run(); }) {}
  ~ConditionVariable() {
    hand(true);
    thread_.join();
  }
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void hand_over() {
    if (from == From::kRequest) note_begun();
    copy_.copy();
    if (from == From::kWake) note_begun();
    hand(false);
  }
  void finish() {}

 private:
  void hand(bool end) {
    {
      const std::lock_guard hold(mutex_);
      end_ = end;
      work_ = true;
    }
    condition_.notify_one();
  }
  void run() {
    std::unique_lock hold(mutex_);
    for (;;) {
      condition_.wait(hold, [this] { return work_; });
      work_ = false;
      if (end_) return;
      note_woken();
    }
  }

  RequestCopy copy_;
  std::mutex mutex_;
  std::condition_variable condition_;
  bool work_ = false;
  bool end_ = false;
  std::thread thread_;
};

template <typename Contestant>
void hand_over(benchmark::State& state) {
  Contestant contestant;
  std::vector<double> latencies;
  for (auto _ : state) {
    std::this_thread::sleep_for(kPause);
    woken.store(0, std::memory_order_relaxed);
    contestant.hand_over();
    while (woken.load(std::memory_order_acquire) == 0)
      std::this_thread::sleep_for(kPause);
    const auto end = Clock::time_point(Clock::duration(woken.load(std::memory_order_relaxed)));
    contestant.finish();
    latencies.push_back(std::chrono::duration<double, std::micro>(end - begun).count());
    state.SetIterationTime(latencies.back() / 1e6);
  }
  const auto middle = latencies.begin() + static_cast<std::ptrdiff_t>(latencies.size() / 2);
  std::nth_element(latencies.begin(), middle, latencies.end());
  state.counters["p50_us"] = *middle;
}

// Of one repetition: enough for a median, and some 50 ms of pauses.
constexpr int kHandOvers = 101;

template <typename Contestant>
void add(const char* name) {
  benchmark::RegisterBenchmark(name, hand_over<Contestant>)
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(kHandOvers)
      ->UseManualTime();
}

}  // namespace

void register_hand_over() {
  add<Plugin<From::kWake>>("hand_over/plugin/wake");
  add<Futex<From::kWake>>("hand_over/limit/wake");
  add<ConditionVariable<From::kWake>>("hand_over/condition_variable/wake");
  add<Plugin<From::kRequest>>("hand_over/plugin/request");
  add<Futex<From::kRequest>>("hand_over/limit/request");
  add<ConditionVariable<From::kRequest>>("hand_over/condition_variable/request");
}

}  // namespace bench
