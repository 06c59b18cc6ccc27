// Parsers and small helpers of the reachability side: STUN answers, NAT-PMP layouts, SSDP,
// XML and URL reading of the UPnP client, route-file text, address ranking, ports.
#include "net/link/vnet_address.h"
#include "net/link/vnet_host_relay.h"
#include "net/link/vnet_platform.h"
#include "net/link/vnet_stun.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// RFC 5769 section 2.2: IPv4 Binding success with SOFTWARE, XOR-MAPPED-ADDRESS,
// MESSAGE-INTEGRITY and FINGERPRINT.
const uint8_t k_rfc5769_v4[] = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96,
};
// RFC 5769 section 2.3: the IPv6 form.
const uint8_t k_rfc5769_v6[] = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf,
    0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20,
    0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe,
    0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c,
    0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c,
};
// The transaction id that both RFC vectors carry at bytes 8 to 19. The parser matches answers
// against it, so answer_with copies the same id into its own header.
const uint8_t k_txid[12] = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// A Binding success with one address attribute of the given type carrying addr:port
// (already XORed by the caller where wanted).
std::vector<uint8_t> answer_with(uint16_t type, uint16_t port_field, uint32_t addr_field)
{
    // Header of 20 bytes: type 0x0101, then length 0x000c, which is the 12 bytes of the one
    // attribute below, then the magic cookie 0x2112A442. The remaining bytes start as zero and are
    // filled by the two copies.
    uint8_t a[32] = {0x01, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xa4, 0x42};
    memcpy(a + 8, k_txid, 12);
    // Attribute in network byte order: type, value length 8, a zero byte, family 1 for IPv4, then
    // port and address. Both go out exactly as passed in, so a caller that wants an XORed
    // attribute must XOR first.
    const uint8_t attr[12] = {(uint8_t)(type >> 8),
                              (uint8_t)type,
                              0,
                              8,
                              0,
                              1,
                              (uint8_t)(port_field >> 8),
                              (uint8_t)port_field,
                              (uint8_t)(addr_field >> 24),
                              (uint8_t)(addr_field >> 16),
                              (uint8_t)(addr_field >> 8),
                              (uint8_t)addr_field};
    memcpy(a + 20, attr, 12);
    return std::vector<uint8_t>(a, a + 32);
}

// Checks the parser's three results on published packets: 0 for a usable IPv4 address, 1 for an
// answer to some other request, -1 for an answer that gives no address.
TEST(StunParse, Rfc5769Vectors)
{
    uint32_t addr = 0;
    uint16_t port = 0;
    // The vector's port field 0xA147 XOR 0x2112 is 0x8055, or 32853, and its address field
    // 0xE112A643 XOR 0x2112A442 is 0xC0000201. The address comes out in host order.
    EXPECT_EQ(vnet_stun_parse_binding_response_ex(k_rfc5769_v4, sizeof k_rfc5769_v4, k_txid, &addr, &port), 0);
    EXPECT_EQ(addr, 0xC0000201u); // 192.0.2.1
    EXPECT_EQ(port, 32853);
    // The vector is well formed, but its address attribute has family 2. The outputs are IPv4
    // only, so this counts as no address.
    EXPECT_EQ(vnet_stun_parse_binding_response_ex(k_rfc5769_v6, sizeof k_rfc5769_v6, k_txid, &addr, &port), -1);
    uint8_t other[12];
    memcpy(other, k_txid, 12);
    // One flipped bit in the last byte is enough to make it a foreign id. The result is 1 and not
    // -1, so a caller can tell a stray answer from a bad one.
    other[11] ^= 1;
    EXPECT_EQ(vnet_stun_parse_binding_response_ex(k_rfc5769_v4, sizeof k_rfc5769_v4, other, &addr, &port), 1);
    // The form without a port output must accept the same packet.
    EXPECT_EQ(vnet_stun_parse_binding_response(k_rfc5769_v4, sizeof k_rfc5769_v4, k_txid, &addr), 0);
    EXPECT_EQ(vnet_stun_parse_binding_response_ex(nullptr, 0, k_txid, &addr, &port), -1);
}

// Runs single-attribute answers through the address rules, then joins two attributes, then damages
// the length fields one at a time.
TEST(StunParse, AddressRulesTable)
{
    // The port and addr columns hold wire values, which is why the XOR rows are masked here. For
    // "xor port 0" the wire value 0x2112 decodes to 0x2112 XOR 0x2112 = 0 and is refused. The
    // octet rows mark the limits of the first address byte: 0 and 224 are refused, 223 is
    // accepted.
    struct Case {
        const char *name;
        uint16_t type;
        uint16_t port;
        uint32_t addr;
        int result;
    } cases[] = {
        {"xor ok", 0x0020, 0x1234 ^ 0x2112, 0x0A000001u ^ 0x2112A442u, 0},
        {"plain ok", 0x0001, 0x1234, 0x0A000001u, 0},
        {"xor port 0", 0x0020, 0x2112, 0x0A000001u ^ 0x2112A442u, -1},
        {"xor octet 0", 0x0020, 0x1234 ^ 0x2112, 0x00000001u ^ 0x2112A442u, -1},
        {"xor octet 224", 0x0020, 0x1234 ^ 0x2112, 0xE0000001u ^ 0x2112A442u, -1},
        {"plain octet 223", 0x0001, 1, 0xDF000001u, 0},
        {"other attribute only", 0x8022, 1, 0x0A000001u, -1},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> a = answer_with(c.type, c.port, c.addr);
        uint32_t addr = 0;
        uint16_t port = 0;
        EXPECT_EQ(vnet_stun_parse_binding_response_ex(a.data(), a.size(), k_txid, &addr, &port), c.result) << c.name;
        if (c.result == 0) {
            // Type 0x0020 is unmasked again to get the expected address; type 0x0001 is expected
            // just as it was sent.
            EXPECT_EQ(addr, c.type == 0x0020 ? c.addr ^ 0x2112A442u : c.addr) << c.name;
        }
    }
    // Both attributes: XOR wins; a bad XOR spoils a good MAPPED.
    std::vector<uint8_t> both = answer_with(0x0001, 0x1111, 0x0B000001u);
    // The two attributes carry different ports and addresses, so the checks below can tell which
    // of them the parser used.
    std::vector<uint8_t> x = answer_with(0x0020, 0x2222 ^ 0x2112, 0x0C000001u ^ 0x2112A442u);
    // Skips the 20 header bytes of the second answer and appends only its 12-byte attribute, which
    // puts the XOR form after the plain one.
    both.insert(both.end(), x.begin() + 20, x.end());
    // The header length has to follow the added attribute: 2 x 12 = 24, for a datagram of 44
    // bytes. With the old 12 the packet would be inconsistent.
    both[3] = 24;
    uint32_t addr = 0;
    uint16_t port = 0;
    ASSERT_EQ(vnet_stun_parse_binding_response_ex(both.data(), both.size(), k_txid, &addr, &port), 0);
    EXPECT_EQ(addr, 0x0C000001u);
    EXPECT_EQ(port, 0x2222);
    // Counted from the end, the last attribute has its address in the final 4 bytes and its port
    // in the 2 bytes before them, hence the offsets 6 and 5. The intact plain attribute is still
    // in front, and -1 shows that the parser does not fall back to it.
    both[both.size() - 6] = 0x21; // port field 0x2112 -> decodes to 0
    both[both.size() - 5] = 0x12;
    EXPECT_EQ(vnet_stun_parse_binding_response_ex(both.data(), both.size(), k_txid, &addr, &port), -1);
    // Length not a multiple of 4, length not the datagram's, an attribute running past.
    std::vector<uint8_t> a = answer_with(0x0020, 0x1234, 0x0A000001u ^ 0x2112A442u);
    // Two extra bytes and a header length of 14 still agree with each other (20 + 14 = 34 bytes),
    // so the rule under test is the multiple of 4.
    a.push_back(0);
    a.push_back(0);
    a[3] = 14;
    EXPECT_EQ(vnet_stun_parse_binding_response_ex(a.data(), a.size(), k_txid, &addr, &port), -1);
    a = answer_with(0x0020, 0x1234, 0x0A000001u ^ 0x2112A442u);
    // Byte 23 is the low byte of the attribute's length. It now claims 12 bytes where only 8 are
    // left in the datagram.
    a[23] = 12;
    EXPECT_EQ(vnet_stun_parse_binding_response_ex(a.data(), a.size(), k_txid, &addr, &port), -1);
    // A bare header: length 0 agrees with the 20 bytes passed in, but there is no attribute to
    // take an address from.
    a[3] = 0;
    EXPECT_EQ(vnet_stun_parse_binding_response_ex(a.data(), 20, k_txid, &addr, &port), -1);
}

// A Binding request is the 20-byte header alone: type 0x0001, length 0 because no attributes
// follow, the magic cookie, then the caller's transaction id unchanged.
TEST(StunRequest, Layout)
{
    uint8_t out[20];
    vnet_stun_binding_request(k_txid, out);
    const uint8_t head[8] = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42};
    EXPECT_EQ(memcmp(out, head, 8), 0);
    EXPECT_EQ(memcmp(out + 8, k_txid, 12), 0);
}

// RFC 6886 sections 3.2 and 3.3.
TEST(NatPmp, RequestAndAnswersByteForByte)
{
    uint8_t req[12];
    // Arguments are internal port, external port and lifetime in seconds, written big-endian: 7777
    // is 0x1E61, 7778 is 0x1E62 and 7200 is 0x1C20. Byte 1 is opcode 1, a UDP mapping.
    vnet_hr_natpmp_mapping_request(req, 7777, 7778, 7200);
    const uint8_t want[12] = {0, 1, 0, 0, 0x1E, 0x61, 0x1E, 0x62, 0, 0, 0x1C, 0x20};
    EXPECT_EQ(memcmp(req, want, 12), 0);
    // External port 0 with lifetime 0 is how the protocol asks to delete the mapping of the
    // internal port.
    vnet_hr_natpmp_mapping_request(req, 7777, 0, 0);
    const uint8_t del[12] = {0, 1, 0, 0, 0x1E, 0x61, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(req, del, 12), 0);

    // Opcode 128 answers the address request. Bytes 2 and 3 are the result code, 4 to 7 the
    // router's epoch time, and 8 to 11 the address.
    const uint8_t addr_ok[12] = {0, 128, 0, 0, 0, 0, 0x10, 0, 203, 0, 113, 7};
    char text[16];
    ASSERT_EQ(vnet_hr_natpmp_parse_address(addr_ok, 12, text, sizeof text), 1);
    EXPECT_STREQ(text, "203.0.113.7");
    uint8_t bad[12];
    memcpy(bad, addr_ok, 12);
    bad[3] = 3; // result code: network failure
    EXPECT_EQ(vnet_hr_natpmp_parse_address(bad, 12, text, sizeof text), 0);
    memcpy(bad, addr_ok, 12);
    // Opcode 129 belongs to a mapping answer, so it must not be read as an address even though the
    // length fits.
    bad[1] = 129;
    EXPECT_EQ(vnet_hr_natpmp_parse_address(bad, 12, text, sizeof text), 0);
    // One byte short of the full 12: refused instead of reading a partial address.
    EXPECT_EQ(vnet_hr_natpmp_parse_address(addr_ok, 11, text, sizeof text), 0);

    // Mapping answer: the internal port is at bytes 8 and 9, the external port at 10 and 11, and
    // the lifetime in the last four.
    const uint8_t map_ok[16] = {0, 129, 0, 0, 0, 0, 0, 5, 0x1E, 0x61, 0x1E, 0x62, 0, 0, 0x1C, 0x20};
    // The code starts at 9 so that the check for 0 below proves the parser wrote it.
    uint16_t ext = 0, code = 9;
    ASSERT_EQ(vnet_hr_natpmp_parse_mapping(map_ok, 16, &ext, &code), 1);
    EXPECT_EQ(ext, 7778);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(vnet_hr_natpmp_parse_mapping(map_ok, 15, &ext, &code), 0);
}

TEST(Ssdp, LocationHeader)
{
    // The header name matches in either letter case, and blanks and tabs around the value are
    // trimmed. A blank before the colon, or a value of blanks only, counts as not found. The last
    // row shows that the header may stand on the first line and end without a line break.
    struct Case {
        const char *answer;
        const char *want; // null: not found
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1:5000/desc.xml\r\nST: x\r\n\r\n",
         "http://10.0.0.1:5000/desc.xml"},
        {"HTTP/1.1 200 OK\r\nlocation:\t http://10.0.0.1/d \t\r\n", "http://10.0.0.1/d"},
        {"HTTP/1.1 200 OK\r\nLocation : http://10.0.0.1/d\r\n", nullptr},
        {"HTTP/1.1 200 OK\r\nLocation:   \r\n", nullptr},
        {"HTTP/1.1 200 OK\r\nST: x\r\n", nullptr},
        {"Location:http://a/b", "http://a/b"},
    };
    for (const Case &c : cases) {
        // Filled beforehand so that a result of 1 with nothing written would fail the comparison
        // with the wanted text.
        char out[128] = "unchanged";
        int r = vnet_hr_ssdp_location(c.answer, out, sizeof out);
        EXPECT_EQ(r, c.want ? 1 : 0) << c.answer;
        if (c.want) {
            EXPECT_STREQ(out, c.want) << c.answer;
        }
    }
}

// Covers how a start tag is recognised, with or without a namespace prefix, and what happens when
// the element is empty, unfinished or longer than the buffer.
TEST(UpnpXml, ElementText)
{
    char out[64];
    EXPECT_EQ(vnet_hr_xml_text("<s:Body><u:R><NewExternalIPAddress>1.2.3.4</NewExternalIPAddress></u:R>",
                               "NewExternalIPAddress", out, sizeof out),
              1);
    EXPECT_STREQ(out, "1.2.3.4");
    // The prefix up to the colon is skipped, so a caller passes only the local name.
    EXPECT_EQ(vnet_hr_xml_text("<m:NewExternalIPAddress>5.6.7.8</m:NewExternalIPAddress>", "NewExternalIPAddress", out,
                               sizeof out),
              1);
    EXPECT_STREQ(out, "5.6.7.8");
    // A closing tag never matches; the text is taken from the real start tag after it.
    EXPECT_EQ(vnet_hr_xml_text("</x>text</NewExternalIPAddress><NewExternalIPAddress>9.9.9.9</NewExternalIPAddress>",
                               "NewExternalIPAddress", out, sizeof out),
              1);
    EXPECT_STREQ(out, "9.9.9.9");
    // With no start tag anywhere, the closing tag alone gives no text.
    EXPECT_EQ(vnet_hr_xml_text("only </NewExternalIPAddress>", "NewExternalIPAddress", out, sizeof out), 0);
    // Here the name stands inside the tag of element a, after a blank, so it is not an element
    // name.
    EXPECT_EQ(vnet_hr_xml_text("<a b:NewExternalIPAddress>x</a>", "NewExternalIPAddress", out, sizeof out), 0);
    // An empty element counts as found: the result is 1 with an empty string. A caller that needs
    // a value must check the text as well as the result.
    EXPECT_EQ(
        vnet_hr_xml_text("<NewExternalIPAddress></NewExternalIPAddress>", "NewExternalIPAddress", out, sizeof out), 1);
    EXPECT_STREQ(out, "");
    // Without a following closing tag the text has no known end, so it is refused.
    EXPECT_EQ(vnet_hr_xml_text("<NewExternalIPAddress>no end", "NewExternalIPAddress", out, sizeof out), 0);
    // Four bytes hold three characters and the terminator. Text that is too long is cut and still
    // reported as found.
    char small[4];
    EXPECT_EQ(vnet_hr_xml_text("<a>123456</a>", "a", small, sizeof small), 1);
    EXPECT_STREQ(small, "123");
}

TEST(UpnpUrl, AbsoluteUrlTable)
{
    // A full URL is kept, a leading slash replaces the whole path of the base, and a bare name
    // replaces what follows the last slash of that path. A base without a path gets a slash added,
    // and a base that is no URL leaves the input as it is.
    struct Case {
        const char *url, *base, *want;
    } cases[] = {
        {"http://x/y", "http://10.0.0.1:5000/d.xml", "http://x/y"},
        {"/ctl", "http://10.0.0.1:5000/dev/d.xml", "http://10.0.0.1:5000/ctl"},
        {"ctl", "http://10.0.0.1:5000/dev/d.xml", "http://10.0.0.1:5000/dev/ctl"},
        {"ctl", "http://10.0.0.1:5000", "http://10.0.0.1:5000/ctl"},
        {"ctl", "nobase", "ctl"},
    };
    for (const Case &c : cases) {
        char out[256];
        ASSERT_EQ(vnet_hr_absolute_url(c.url, c.base, out, sizeof out), 1);
        EXPECT_STREQ(out, c.want) << c.url << " on " << c.base;
    }
    char out[8];
    // A null URL is answered with 0 instead of being read.
    EXPECT_EQ(vnet_hr_absolute_url(nullptr, "b", out, sizeof out), 0);
}

TEST(UpnpUrl, PartsAndHostCheck)
{
    char host[128], path[512];
    uint16_t port = 0;
    ASSERT_EQ(url_parts("http://10.0.0.1:5000/ctl/IP", host, sizeof host, &port, path, sizeof path), 1);
    EXPECT_STREQ(host, "10.0.0.1");
    EXPECT_EQ(port, 5000);
    EXPECT_STREQ(path, "/ctl/IP");
    // With no port and no path in the URL, the defaults 80 and "/" are filled in, so callers get
    // values they can use for a request.
    ASSERT_EQ(url_parts("http://router", host, sizeof host, &port, path, sizeof path), 1);
    EXPECT_EQ(port, 80);
    EXPECT_STREQ(path, "/");
    // Refused in turn: two other schemes, an empty host, port 0, a port above 65535, a port with a
    // letter in it, and a URL with no scheme.
    for (const char *bad : {"https://10.0.0.1/x", "ftp://10.0.0.1/x", "http://:80/x", "http://h:0/x",
                            "http://h:99999/x", "http://h:8a/x", "10.0.0.1/x"})
        EXPECT_EQ(url_parts(bad, host, sizeof host, &port, path, sizeof path), 0) << bad;
    // The address is passed in host order: 0x0A4D0001 is 10.77.0.1. The port plays no part in the
    // comparison.
    EXPECT_EQ(vnet_hr_url_host_is("http://10.77.0.1:40000/d", 0x0A4D0001u), 1);
    EXPECT_EQ(vnet_hr_url_host_is("http://127.0.0.1:40000/d", 0x0A4D0001u), 0);
    // The host is compared as a whole. This one only begins with the right address, so it must not
    // match.
    EXPECT_EQ(vnet_hr_url_host_is("http://10.77.0.1.evil/d", 0x0A4D0001u), 0);
}

// Used as a printf format: the %s after the device takes an optional URLBase element, and any
// other percent sign added here would have to be doubled. The preferred service is listed last on
// purpose, so a search that stops at the first match would give the wrong answer.
const char k_description[] = "<?xml version=\"1.0\"?><root><device><serviceList>"
                             "<service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>"
                             "<controlURL>/ppp</controlURL></service>"
                             "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
                             "<controlURL>/ip1</controlURL></service>"
                             "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType>"
                             "<controlURL>ctl/ip2</controlURL></service>"
                             "</serviceList></device>%s</root>";

TEST(UpnpDescription, ControlUrlPrefersIp2AndHonoursUrlBase)
{
    char desc[2048], control[512], service[96];
    // No URLBase, so relative control URLs are resolved against the address the description came
    // from.
    snprintf(desc, sizeof desc, k_description, "");
    // WANIPConnection:2 wins over the two services before it. Its "ctl/ip2" is relative to
    // /dev/d.xml, which gives /dev/ctl/ip2.
    ASSERT_EQ(vnet_hr_igd_control_url(desc, "http://10.0.0.1:5000/dev/d.xml", control, sizeof control, service,
                                      sizeof service),
              1);
    EXPECT_STREQ(control, "http://10.0.0.1:5000/dev/ctl/ip2");
    EXPECT_STREQ(service, "urn:schemas-upnp-org:service:WANIPConnection:2");
    // With a URLBase in the document the same relative URL is resolved against that, so the port
    // and the directory both change.
    snprintf(desc, sizeof desc, k_description, "<URLBase>http://10.0.0.1:6000/base/</URLBase>");
    ASSERT_EQ(vnet_hr_igd_control_url(desc, "http://10.0.0.1:5000/dev/d.xml", control, sizeof control, service,
                                      sizeof service),
              1);
    EXPECT_STREQ(control, "http://10.0.0.1:6000/base/ctl/ip2");
    // WANPPPConnection is accepted when nothing better is offered.
    const char only_ppp[] = "<service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>"
                            "<controlURL>/ppp</controlURL></service>";
    ASSERT_EQ(vnet_hr_igd_control_url(only_ppp, "http://10.0.0.1/", control, sizeof control, service, sizeof service),
              1);
    EXPECT_STREQ(control, "http://10.0.0.1/ppp");
    // The service type matches, but an empty control URL leaves nothing to send requests to, so
    // the result is 0.
    const char empty_ctl[] = "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
                             "<controlURL></controlURL></service>";
    EXPECT_EQ(vnet_hr_igd_control_url(empty_ctl, "http://10.0.0.1/", control, sizeof control, service, sizeof service),
              0);
}

TEST(UpnpSoap, BodyAndSplit)
{
    // Names and values alternate. The count passed below is the number of pairs, 3, not the 6
    // strings. The empty value must still give an element.
    const char *pairs[] = {"NewRemoteHost", "", "NewExternalPort", "7777", "NewProtocol", "UDP"};
    char body[1024];
    ASSERT_EQ(vnet_hr_soap_body("urn:schemas-upnp-org:service:WANIPConnection:1", "DeletePortMapping", pairs, 3, body,
                                sizeof body),
              1);
    // Compared byte for byte, so the order of the arguments, the line breaks and the quoting are
    // all fixed by this test.
    EXPECT_EQ(std::string(body),
              "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:DeletePortMapping "
              "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"><NewRemoteHost></NewRemoteHost>"
              "<NewExternalPort>7777</NewExternalPort><NewProtocol>UDP</NewProtocol></u:DeletePortMapping>"
              "</s:Body></s:Envelope>\r\n");
    // The envelope does not fit into 100 bytes. The call reports 0, since a cut request would be
    // of no use.
    EXPECT_EQ(vnet_hr_soap_body("t", "DeletePortMapping", pairs, 3, body, 100), 0);

    const char resp[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
    int status = 0;
    const char *b = nullptr;
    size_t blen = 0;
    // The length leaves out the terminating zero. The body comes back as pointer and length, so it
    // has to be read with blen and not as a C string.
    ASSERT_EQ(vnet_hr_http_split(resp, sizeof resp - 1, &status, &b, &blen), 1);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(std::string(b, blen), "hi");
    // Eleven bytes end in the middle of the status code.
    EXPECT_EQ(vnet_hr_http_split("HTTP/1.1 20", 11, &status, &b, &blen), 0);
    EXPECT_EQ(vnet_hr_http_split("HTTX/1.1 200 OK\r\n", 17, &status, &b, &blen), 0);
    int code = 0;
    EXPECT_EQ(http_status_line("HTTP/1.1 404 Not Found", 22, &code), 1);
    EXPECT_EQ(code, 404);
    // Twelve bytes with only blanks where the code should be: there is no number, so no status.
    EXPECT_EQ(http_status_line("HTTP/1.1    ", 12, &code), 0);
}

TEST(UpnpHttp, HeaderScanContentLength)
{
    // header_len includes the blank line that ends the headers: 17 + 18 + 4 = 39 in the first row.
    // It stays 0 until that line has arrived, and the last row shows that Content-Length is not
    // taken before then. The 26-digit length is capped at four times the buffer size instead of
    // overflowing.
    struct Case {
        const char *text;
        size_t header_len;
        size_t content_length;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nbody", 39, 12},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH:7\r\n\r\n", 37, 7},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", 30, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999999\r\n\r\n", 63, VNET_HTTP_BUFFER * 4},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5", 0, 0},
    };
    for (const Case &c : cases) {
        vnet_http_request r{};
        r.sock = VNET_SOCKET_NONE;
        // The request points into this string, so the string has to outlive the scan.
        std::string buf(c.text);
        r.response = buf.data();
        r.received = buf.size();
        http_scan_headers(&r);
        EXPECT_EQ(r.header_len, c.header_len) << c.text;
        EXPECT_EQ(r.content_length, c.content_length) << c.text;
    }
}

TEST(Route, GatewayFromRouteText)
{
    const char header[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // Addresses are hex with the lowest byte first: 01004D0A reads backwards as 0A.4D.00.01, which
    // is 10.77.0.1. A row counts when its destination is zero and it has a gateway. A zero
    // destination with gateway 0 and flags 0001, or a table with local rows only, gives none.
    struct Case {
        std::string rows;
        const char *want; // null: none
    } cases[] = {
        {"host-gw\t00000000\t01004D0A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "10.77.0.1"},
        {"eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
         "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "192.168.0.1"},
        {"eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", nullptr},
        {"eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        std::string text = header + c.rows;
        char out[48] = "";
        int r = vnet_hr_gateway_from_route(text.c_str(), out, sizeof out);
        EXPECT_EQ(r, c.want ? 1 : 0) << c.rows;
        if (c.want) {
            EXPECT_STREQ(out, c.want);
        }
    }
    // Without the header line the first row is the header and is skipped.
    char out[48];
    EXPECT_EQ(vnet_hr_gateway_from_route("eth0\t00000000\t0100A8C0\n", out, sizeof out), 0);
}

// Builds one input row: the address in host order, the name cut to the size of its field, and the
// rest zero.
vnet_ipv4_candidate cand(uint32_t a, const char *name)
{
    vnet_ipv4_candidate c{};
    c.address = a;
    snprintf(c.name, sizeof c.name, "%s", name);
    return c;
}

TEST(Address, RankingTable)
{
    // Loopback and link-local only: link-local first.
    vnet_ipv4_candidate c1[] = {cand(0x7F000001u, "lo"), cand(0xA9FE0102u, "eth0")};
    vnet_ipv4_address_row rows[8];
    ASSERT_EQ(vnet_ipv4_normalize_candidates(c1, 2, 0, rows, 8), 2);
    EXPECT_STREQ(rows[0].address, "169.254.1.2");
    EXPECT_STREQ(rows[1].address, "127.0.0.1");

    // Duplicates folded; the name that sorted first kept; "Unnamed interface" for none.
    vnet_ipv4_candidate c2[] = {cand(0x0A000005u, "zz"), cand(0x0A000005u, "aa"), cand(0x0A000006u, "")};
    // Three candidates give two rows. "zz" comes first in the input, yet "aa" is the name kept, so
    // the choice does not depend on input order.
    ASSERT_EQ(vnet_ipv4_normalize_candidates(c2, 3, 0, rows, 8), 2);
    EXPECT_STREQ(rows[0].name, "aa");
    EXPECT_STREQ(rows[1].name, "Unnamed interface");
    vnet_ipv4_candidate c3[] = {cand(0x0A000005u, "a"), cand(0x0A000005u, "b")};
    EXPECT_EQ(vnet_ipv4_normalize_candidates(c3, 2, 0, rows, 8), 1);

    // Classes, the default route, dropped addresses, a count beyond the capacity.
    vnet_ipv4_candidate c4[] = {cand(0x7F000001u, "lo"),  cand(0x08080808u, "pub"), cand(0x64400001u, "cgn"),
                                cand(0xC0A80002u, "lan"), cand(0x0A000002u, "vpn"), cand(0x00000001u, "zero"),
                                cand(0xE0000001u, "mc")};
    ASSERT_EQ(vnet_ipv4_normalize_candidates(c4, 7, 0x08080808u, rows, 2), 5);
    EXPECT_STREQ(rows[0].address, "8.8.8.8");
    EXPECT_STREQ(rows[1].address, "10.0.0.2");
    vnet_ipv4_candidate c5[] = {cand(0x7F000001u, "lo"), cand(0x08080808u, "pub"), cand(0x64400001u, "cgn"),
                                cand(0xC0A80002u, "lan"), cand(0x0A000002u, "vpn")};
    ASSERT_EQ(vnet_ipv4_normalize_candidates(c5, 5, 0, rows, 8), 5);
    // With 0 as the default-route address only the class decides: 10.x, 192.168.x, carrier-grade
    // 100.64.x, public, then loopback.
    const char *order[] = {"10.0.0.2", "192.168.0.2", "100.64.0.1", "8.8.8.8", "127.0.0.1"};
    for (int i = 0; i < 5; i++)
        EXPECT_STREQ(rows[i].address, order[i]);
    // Null rows with capacity 0 just count, which lets a caller size its array first.
    EXPECT_EQ(vnet_ipv4_normalize_candidates(c5, 5, 0, nullptr, 0), 5);
}

TEST(Address, EnumerateListsLoopback)
{
    vnet_ipv4_address_row rows[32];
    int n = vnet_ipv4_enumerate(rows, 32);
    ASSERT_GE(n, 1);
    bool loopback = false;
    // Bounded by n and by 32, so nothing past the array is read even if n counts more rows than
    // fit.
    for (int i = 0; i < n && i < 32; i++)
        loopback |= strcmp(rows[i].address, "127.0.0.1") == 0;
    EXPECT_TRUE(loopback);
    EXPECT_STREQ(rows[n < 32 ? n - 1 : 31].address, "127.0.0.1"); // loopback ranks last
}

TEST(Ports, FindFreeStopsAt65535)
{
    // Hold 65530..65535 so none binds: the search must give up after those six, not wrap.
    std::vector<vnet_socket> held;
    // The counter is an int because a uint16_t would wrap from 65535 to 0 and the loop would never
    // end.
    for (int p = 65530; p <= 65535; p++) {
        vnet_socket s = vnet_os_socket_create_dgram();
        vnet_sockaddr a = vnet_sockaddr_ipv4(0, (uint16_t)p);
        if (vnet_os_bind(s, &a) != 0) {
            vnet_os_socket_destroy(&s);
            continue;
        }
        held.push_back(s);
    }
    // The checks below hold only when this test owns the whole range. Otherwise the sockets
    // already bound are released before the skip leaves the function.
    if (held.size() != 6) {
        for (vnet_socket &s : held)
            vnet_os_socket_destroy(&s);
        GTEST_SKIP() << "another program holds a port in 65530..65535";
    }
    // 32 tries from 65530 would reach 65561, but only six port numbers are left.
    EXPECT_EQ(vnet_udp_find_free_port(65530, 32), -1);
    EXPECT_EQ(vnet_udp_port_available(65533), 0);
    // Ports were pushed in rising order, so the last one is 65535. Removing it from the list keeps
    // the cleanup loop from destroying it a second time.
    vnet_os_socket_destroy(&held.back());
    held.pop_back();
    EXPECT_EQ(vnet_udp_find_free_port(65530, 32), 65535);
    EXPECT_EQ(vnet_udp_port_available(65535), 1);
    for (vnet_socket &s : held)
        vnet_os_socket_destroy(&s);
    // 0 and 65536 lie outside the port range and are reported as not available.
    EXPECT_EQ(vnet_udp_port_available(0), 0);
    EXPECT_EQ(vnet_udp_port_available(65536), 0);
}

TEST(Ports, EndpointSetPortTable)
{
    struct Case {
        const char *in;
        int port;
        const char *want;
    } cases[] = {
        {":7777", 9000, "0.0.0.0:9000"}, {"", 9000, "0.0.0.0:9000"},           {"10.0.0.1:7777", 7778, "10.0.0.1:7778"},
        {"myhost", 80, "myhost:80"},     {"myhost:notaport", 81, "myhost:81"},
    };
    for (const Case &c : cases) {
        char buf[64];
        // The endpoint is rewritten in place, so each row needs its own writable copy.
        snprintf(buf, sizeof buf, "%s", c.in);
        ASSERT_EQ(vnet_endpoint_set_port(buf, sizeof buf, c.port), 0) << c.in;
        EXPECT_STREQ(buf, c.want) << c.in;
    }
    char small[8] = "abcdefg";
    // "abcdefg:7777" needs 13 bytes with its terminator and the buffer has 8.
    EXPECT_EQ(vnet_endpoint_set_port(small, sizeof small, 7777), -1);
    char buf[16] = "x";
    EXPECT_EQ(vnet_endpoint_set_port(buf, sizeof buf, 0), -1);
    // The capacity argument counts, not the real size of the array: "x:80" needs 5 bytes and only
    // 3 are offered.
    EXPECT_EQ(vnet_endpoint_set_port(buf, 3, 80), -1);
}

} // namespace
