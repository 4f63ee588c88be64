#pragma once
// A fixed-capacity window over the most recent samples of one figure (ping,
// frame sizes, frame rates, timing deltas), read through one selector.
// No lock and no allocation: each owner guards its windows as it says.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

// The statistic a window (or an FPSStats) is asked for.
enum STATS_VALUE : uint32_t {
    STATS_MIN = 0,         // smallest sample since reset
    STATS_MAX = 1,         // largest sample since reset
    STATS_LAST = 2,        // most recent sample
    STATS_MEAN = 3,        // mean of the stored samples
    STATS_STDDEV = 4,      // standard deviation of the stored samples
    STATS_WINDOW_MIN = 5,  // smallest stored sample
    STATS_WINDOW_MAX = 6,  // largest stored sample
};

// Logs the level-7 line for a kind outside STATS_VALUE.
void RollingWindowLogIllegalKind(uint32_t kind);

template <typename T, uint32_t N>
class RollingWindow {
    static_assert(N > 0, "a window holds at least one sample");
    static_assert(std::is_arithmetic_v<T>, "samples are numbers");

public:
    // Sums are kept wider than T: a few hundred byte counts overflow 32 bits,
    // and their squares overflow after a handful of samples.
    using SumType = std::conditional_t<std::is_floating_point_v<T>, double,
                                       std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>;
    using SquareSumType = std::conditional_t<std::is_floating_point_v<T>, double, uint64_t>;

    RollingWindow() { Reset(); }

    void AddSample(T sample)
    {
        m_last = sample;
        if (m_count < N) {
            ++m_count;
        } else {
            const T old = m_samples[m_index];
            m_sum -= Widen(old);
            m_sumOfSquares -= Square(old);
        }
        m_sum += Widen(sample);
        m_sumOfSquares += Square(sample);
        m_samples[m_index] = sample;
        ++m_index;
        if (sample < m_minimum)
            m_minimum = sample;
        if (sample > m_maximum)
            m_maximum = sample;
        if (m_index >= N)
            m_index = 0;
    }

    // Old samples stay in their slots; the count hides them.
    void Reset()
    {
        m_count = 0;
        m_index = 0;
        m_sum = 0;
        m_sumOfSquares = 0;
        m_last = 0;
        m_minimum = std::numeric_limits<T>::max();
        m_maximum = 0;
    }

    float GetStat(uint32_t kind) const
    {
        switch (kind) {
        case STATS_MIN:
            return m_count == 0 ? 0.0f : static_cast<float>(m_minimum);
        case STATS_MAX:
            return static_cast<float>(m_maximum);
        case STATS_LAST:
            return static_cast<float>(m_last);
        case STATS_MEAN:
            return m_count == 0 ? 0.0f : static_cast<float>(static_cast<double>(GetSum()) / m_count);
        case STATS_STDDEV: {
            if (m_count == 0)
                return 0.0f;
            const double mean = static_cast<double>(GetSum()) / m_count;
            const double variance = static_cast<double>(m_sumOfSquares) / m_count - mean * mean;
            // Rounding of the running sums can leave a tiny negative variance.
            return variance > 0 ? static_cast<float>(std::sqrt(variance)) : 0.0f;
        }
        case STATS_WINDOW_MIN:
            return static_cast<float>(GetSamplesMin());
        case STATS_WINDOW_MAX:
            return static_cast<float>(GetSamplesMax());
        default:
            RollingWindowLogIllegalKind(kind);
            return 0.0f;
        }
    }

    T GetSamplesMax() const
    {
        if (m_count == 0)
            return 0;
        T best = m_samples[0];
        for (uint32_t i = 1; i < m_count; ++i)
            if (m_samples[i] > best)
                best = m_samples[i];
        return best;
    }

    T GetSamplesMin() const
    {
        if (m_count == 0)
            return 0;
        T best = m_samples[0];
        for (uint32_t i = 1; i < m_count; ++i)
            if (m_samples[i] < best)
                best = m_samples[i];
        return best;
    }

    uint32_t GetCount() const { return m_count; }
    uint32_t GetIndex() const { return m_index; }
    SumType GetSum() const { return static_cast<SumType>(m_sum); }
    SquareSumType GetSumOfSquares() const { return m_sumOfSquares; }
    T GetLast() const { return m_last; }
    T GetMinimum() const { return m_minimum; }
    T GetMaximum() const { return m_maximum; }
    static constexpr uint32_t Capacity() { return N; }

private:
    // Integer sums wrap in unsigned 64-bit arithmetic, which is defined and
    // keeps adding and removing a sample exact; a signed sum reads back right
    // whenever the true sum fits 64 bits.
    using Accumulator = std::conditional_t<std::is_floating_point_v<T>, double, uint64_t>;

    static Accumulator Widen(T v)
    {
        if constexpr (std::is_floating_point_v<T>)
            return static_cast<double>(v);
        else
            return static_cast<uint64_t>(static_cast<SumType>(v));
    }

    static SquareSumType Square(T v)
    {
        if constexpr (std::is_floating_point_v<T>) {
            return static_cast<double>(v) * static_cast<double>(v);
        } else {
            const uint64_t wide = static_cast<uint64_t>(static_cast<SumType>(v));
            return wide * wide;
        }
    }

    T m_samples[N] = {};
    uint32_t m_count = 0;
    uint32_t m_index = 0;
    Accumulator m_sum = 0;
    SquareSumType m_sumOfSquares = 0;
    T m_last = 0;
    T m_minimum = 0;
    T m_maximum = 0;
};
