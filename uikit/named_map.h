// The kit's string-keyed map (control names to controls): a hash table of
// chained buckets whose every lookup writes the kit's trace lines into the
// kit log (foundation/kit_log.h) when that log exists:
//   "[INFO] <thread> - CStdStringPtrMap::Find_: <buckets>, <entries>"
// at entry, and for every entry visited in the key's bucket chain
//   "[INFO] <thread> - CStdStringPtrMap::Find: <key>, <value>"
// with texts in the OEM code page. A value is shown by the describe function
// given at construction (a control shows its class).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace uikit {

template <typename T>
class NamedMap {
public:
    using Describe = std::function<std::wstring(const T&)>;
    explicit NamedMap(Describe describe, size_t buckets = 83) : m_describe(std::move(describe)), m_buckets(buckets) {}

    // Adds or replaces; false for an empty key.
    bool Set(const std::wstring& key, T value);
    // The value, or nullptr; writes the trace lines.
    const T* Find(const std::wstring& key) const;
    // Whether the key is there, without trace lines.
    bool Contains(const std::wstring& key) const;
    bool Remove(const std::wstring& key);
    void Clear();
    size_t Count() const { return m_count; }
    size_t BucketCount() const { return m_buckets.size(); }

private:
    struct Entry {
        std::wstring key;
        T value;
    };
    size_t Bucket(const std::wstring& key) const;
    void Grow();

    Describe m_describe;
    std::vector<std::vector<Entry>> m_buckets;
    size_t m_count = 0;
};

// The trace lines, apart from the template so the log stays in one file.
void TraceMapFind(size_t buckets, size_t entries);
void TraceMapVisit(const std::wstring& key, const std::wstring& value);
bool MapTracingOn();

template <typename T>
size_t NamedMap<T>::Bucket(const std::wstring& key) const {
    size_t hash = 0;
    for (wchar_t c : key) hash = hash * 33 + static_cast<size_t>(c);
    return hash % m_buckets.size();
}

template <typename T>
bool NamedMap<T>::Set(const std::wstring& key, T value) {
    if (key.empty()) return false;
    for (Entry& e : m_buckets[Bucket(key)]) {
        if (e.key == key) {
            e.value = std::move(value);
            return true;
        }
    }
    if (m_count + 1 > m_buckets.size() * 2) Grow();
    m_buckets[Bucket(key)].push_back({key, std::move(value)});
    ++m_count;
    return true;
}

template <typename T>
const T* NamedMap<T>::Find(const std::wstring& key) const {
    const bool tracing = MapTracingOn();
    if (tracing) TraceMapFind(m_buckets.size(), m_count);
    if (key.empty()) return nullptr;
    for (const Entry& e : m_buckets[Bucket(key)]) {
        if (tracing) TraceMapVisit(e.key, m_describe(e.value));
        if (e.key == key) return &e.value;
    }
    return nullptr;
}

template <typename T>
bool NamedMap<T>::Contains(const std::wstring& key) const {
    if (key.empty()) return false;
    for (const Entry& e : m_buckets[Bucket(key)]) {
        if (e.key == key) return true;
    }
    return false;
}

template <typename T>
bool NamedMap<T>::Remove(const std::wstring& key) {
    if (key.empty()) return false;
    auto& chain = m_buckets[Bucket(key)];
    for (auto it = chain.begin(); it != chain.end(); ++it) {
        if (it->key == key) {
            chain.erase(it);
            --m_count;
            return true;
        }
    }
    return false;
}

template <typename T>
void NamedMap<T>::Clear() {
    for (auto& chain : m_buckets) chain.clear();
    m_count = 0;
}

template <typename T>
void NamedMap<T>::Grow() {
    std::vector<std::vector<Entry>> old;
    old.swap(m_buckets);
    m_buckets.resize(old.size() * 2 + 1);
    for (auto& chain : old) {
        for (Entry& e : chain) m_buckets[Bucket(e.key)].push_back(std::move(e));
    }
}

}  // namespace uikit
