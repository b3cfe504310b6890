// MIME building blocks for a plain-text message: quoted-printable bodies (RFC 2045),
// encoded words in headers (RFC 2047) and header folding (RFC 5322).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ruv::mail {

// Turns every CR LF, lone CR and lone LF into CR LF.
std::string NormalizeLineBreaks(std::string_view text);

// Quoted-printable form of `text` (its line breaks must be CR LF; other CR and LF bytes are
// encoded). Every output line is at most 76 octets; '=', bytes outside printable ASCII and
// blanks before a line break are encoded. When the text does not end with a line break the
// output ends with a soft line break ("=" CR LF), so that the decoded text is exactly `text`.
std::string EncodeQuotedPrintable(std::string_view text);

// EncodeQuotedPrintable of the lines joined by CR LF, a CR, LF or CR LF inside a line made a
// line break; without building the joined text.
std::string EncodeQuotedPrintableLines(const std::vector<std::string>& lines);

// Encoded words "=?UTF-8?B?...?=" for the UTF-8 text, each at most 64 octets, never splitting
// a UTF-8 sequence; separate tokens to be joined by folding white space.
std::vector<std::string> EncodedWords(std::string_view utf8);

// Tokens of an unstructured header body (Subject): the words themselves when the text is
// printable ASCII with single spaces between words of at most 76 octets and no "=?";
// encoded words otherwise. Joined by single spaces they give the header body.
std::vector<std::string> UnstructuredTokens(std::string_view text);

// Tokens of a display name: as it is when it consists of atoms separated by single spaces,
// a quoted string when it is other printable ASCII, encoded words otherwise.
std::vector<std::string> PhraseTokens(std::string_view name);

// "Name: " followed by the tokens separated by single spaces, folded (CR LF and a space in
// place of a separating space) so that lines stay within 78 octets where the tokens allow;
// ends with CR LF.
std::string FoldHeader(std::string_view name, const std::vector<std::string>& tokens);

}  // namespace ruv::mail
