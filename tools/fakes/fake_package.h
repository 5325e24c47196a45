// Packages of the fake programs: a program image with its behaviour appended.
//
// A fake program (installer, product, browser) reads what to do from the end
// of its own file, so every package made from the one image has bytes and an
// MD5 of its own. A package is
//
//     image | padding | behaviour | footer
//
// where the behaviour is a JSON object in UTF-8 and the footer the 20 ASCII
// bytes "\nPYMFAKE " + the behaviour's length as 10 decimal digits + "\n".
// The padding (pseudo-random bytes from a fixed seed, so the same input always
// gives the same package) only makes a package as large as a test needs; the
// loader ignores everything after the image. A file without a footer has the
// empty behaviour: every value takes its default.
//
// Behaviour values that change from one run to the next sit in "runs": entry
// N (counting from 0) is laid over the top-level values for the N-th run, and
// runs after the list take the top-level values alone, so
// {"exit":0,"runs":[{"exit":5}]} fails with 5 once and then succeeds.
//
// The fakes record each start as one JSON object on a line of its own (UTF-8)
// appended to their record file; ReadFakeRecords reads them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

constexpr size_t kFakeFooterSize = 20;

// image + padding + behaviour + footer. `padTo` is the size the package
// should have (0: no padding); when image, behaviour and footer alone are
// larger, or the behaviour is no JSON object, the result is empty and
// `error` says why.
std::string MakeFakePackage(const std::string& image, const std::string& behaviourJson, uint64_t padTo,
                            std::string& error);

// MakeFakePackage of the image file into `outPath`; the package's MD5 (32
// lower-case hex digits), or empty with `error` set.
std::string WriteFakePackageFile(const std::wstring& imagePath, const std::string& behaviourJson,
                                 const std::wstring& outPath, uint64_t padTo, std::string& error);

// The behaviour text a footer announces. `footer` is the file's last
// kFakeFooterSize bytes; false when they are no footer (a plain image).
bool ParseFakeFooter(const std::string& footer, uint64_t& behaviourSize);

// The behaviour of the package file: true with the JSON object (an empty
// object for a file without a footer); false with `error` when the file
// cannot be read or its behaviour is no JSON object.
bool ReadFakeBehaviour(const std::wstring& path, nlohmann::json& behaviour, std::string& error);

// The values for run `run` (0 for the first): the top-level object without
// "runs", with the members of runs[run] laid over it when there is one.
nlohmann::json BehaviourForRun(const nlohmann::json& behaviour, int run);

// Every record of a record file in order; lines that are no JSON object are
// left out. Empty when the file is missing.
std::vector<nlohmann::json> ReadFakeRecords(const std::wstring& path);
// The records of a fake started without a wait: up to 20 s until the file
// holds `count` of them; what it holds then.
std::vector<nlohmann::json> WaitForFakeRecords(const std::wstring& path, size_t count);
