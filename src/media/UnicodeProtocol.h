#pragma once
// File names on their way to and from the media libraries. The libraries
// take file names as bytes, and on this platform names are UTF-8, so a valid
// UTF-8 name passes unchanged. The "unicode:utf8:" address form is still
// understood: its protocol in the address registry opens the file name it
// carries byte for byte, and names that are not valid UTF-8 travel in it.
#include <string>

// "unicode:utf8:" + file name; an address needs at least one byte of name.
inline constexpr char kUnicodeAddressPrefix[] = "unicode:utf8:";

// True when the text is an address of that form.
bool IsUnicodeAddress(const std::string& text);
// True when the text before the first ":" names one of the protocols whose
// addresses are passed on as they stand (unicode, stream, gopher, http,
// pipe, rtp, tcp, udp).
bool HasPassThroughPrefix(const std::string& name);
bool IsValidUtf8(const std::string& text);

// The name to hand to the libraries. The result has no length limit: a name
// too long for the file system fails when it is opened (ENAMETOOLONG) rather
// than being cut short into the name of some other file.
std::string NameForLibrary(const std::string& name);
// The name to show for a name that came back from the libraries.
std::string NameFromLibrary(const std::string& text);

// Adds the "unicode:utf8:" protocol to the address registry; calling it
// again keeps the one already there.
void RegisterUnicodeProtocol();
