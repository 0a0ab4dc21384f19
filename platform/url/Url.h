#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// An address: an absolute URL ("https://h/p?q=1", "file:///tmp/x") or a relative reference
// ("/vornservice", "products/corvane"). Parts are kept percent-encoded, as written; the accessors
// that say "decoded" undo the escapes. An address has no base address, so its absolute text is the
// text it was parsed from or built to.
//
// File addresses never look at the file system: a folder's address ends with "/" only when the
// path it was made from does. `path()` and `filePath()` drop such a trailing "/" (except for "/"
// itself), so the path of a folder's address compares equal to the folder's path.
//
// A plain value: no shared state, safe to copy between threads and to read from several at once.
class Url {
  public:
    // Reads an RFC 3986 reference. Refuses the empty text, characters that must be
    // percent-encoded (blanks, non-ASCII bytes, controls, "<>\"{}|\\^`"), malformed escapes such
    // as "%zz", and ports above 65535. Text without a scheme is a relative reference, also when it
    // looks like a host name ("host.example/products" is a path).
    static std::optional<Url> parse(std::string_view text);

    // "file://" + the percent-encoded absolute path. A relative path is taken from the working
    // directory; the empty path is the working directory itself.
    static Url fileURL(const std::filesystem::path& path);

    // Percent-encodes every byte outside the query's allowed set (ASCII letters, digits and
    // !$&'()*+,-./:;=?@_~), the percent sign included, as "%" + two upper-case hex digits.
    static std::string percentEncodedForQuery(std::string_view text);
    // One query value: as percentEncodedForQuery, and "&", "=", "+" and "#" encoded too, so a
    // value can neither end the query nor start another parameter.
    static std::string percentEncodedForQueryValue(std::string_view text);

    // The text with every "%" + two hex digits replaced by its byte, as the accessors that say
    // "decoded" do; none when a "%" is not followed by two hex digits. The bytes may be any.
    static std::optional<std::string> removingPercentEncoding(std::string_view text);

    bool isAbsolute() const { return !scheme_.empty(); }
    // "" for a relative reference.
    const std::string& scheme() const { return scheme_; }
    // Decoded, without the brackets of an IPv6 literal; "" when there is no authority.
    std::string host() const;
    std::optional<int> port() const { return port_; }
    // Decoded; a trailing "/" is dropped unless the path is "/".
    std::string path() const;
    // As written (still percent-encoded), without the "?" / "#"; none when absent.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    std::string absoluteString() const;
    // `path()` as a file-system path, for file addresses.
    std::filesystem::path filePath() const { return path(); }

    // Decoded last segment of the path, ignoring a trailing "/"; "/" for the root, "" for none.
    std::string lastPathComponent() const;
    // Text after the last "." of the last path component; "" when there is none, when the name
    // ends with the "." or when the only "." begins the name (".profile").
    std::string pathExtension() const;

    // `component` is plain text. Exactly one "/" separates the existing path from it, whatever
    // slashes either side brings; "/" inside it adds several levels; what a path cannot hold is
    // percent-encoded. Query and fragment are kept.
    Url appendingPathComponent(std::string_view component) const;
    // Drops the last path segment and keeps the "/" before it: "/a/b/c" and "/a/b/c/" give
    // "/a/b/"; "/" stays "/" (also for a host without a path); a relative path of one segment
    // gives "./".
    Url deletingLastPathComponent() const;

    bool operator==(const Url&) const = default;

  private:
    Url() = default;

    std::string scheme_;
    std::optional<std::string> authority_;  // percent-encoded, without the leading "//"
    std::string host_;                      // percent-encoded, as in the authority
    std::optional<int> port_;
    std::string path_;  // percent-encoded
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace corvane
