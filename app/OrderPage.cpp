/*
 * Turns an OrderRecord into the lines of an HTML page: a form whose hidden inputs carry every
 * field to the order host's script, followed by tables that show the same data. Each body line is
 * one escaped value followed by a fixed literal, and that literal closes the value's context and
 * opens the next one. WriteOrderPage walks the Lines table and fetches each value through
 * RawValue. It passes each value through EscapeHtml, which decodes UTF-8 with DecodeUtf8 and
 * writes markup characters and anything outside printable ASCII as character references.
 */
#include "app/OrderPage.h"

#include <cstdint>

namespace {

// Where the value at the start of a line comes from.
enum class Value {
    ACompanyName,
    OrderNumber,
    DateM,
    DateD,
    DateY,
    ADirectorName,
    ADemail,
    ATel,
    AFax,
    AContactPerson,
    ACemail,
    CCompanyName,
    CDirectorName,
    CDemail,
    Address,
    Placetoinstall,
    CTel,
    CFax,
    CContactPerson,
    CCemail,
    ProductList,
    TypeText,
    DateText,
    Price,
    Price1,
};

// One page line: the field whose escaped value starts it, and the markup that follows it.
struct Line {
    Value value;
    // Appended verbatim after the value, including its leading and trailing blanks.
    std::string_view literal;
};

// The first line has no value: it opens the document and the form.
constexpr std::string_view FirstLineHead =
    "<html>     <body>       <form name='FrmMod' method='get' action='";
// Ends with the opening quote of the first hidden input, whose value begins the next body line.
constexpr std::string_view FirstLineTail = "'>  <input type=hidden name=edacompanyname value='  ";

// Lines 2 to 47: a value followed directly by a literal. The blanks are part of the page.
constexpr std::array<Line, OrderPageLineCount - 1> Lines{{
    {Value::ACompanyName, "'>  <input type=hidden name=edordernumber value='  "},
    {Value::OrderNumber, "'>  <input type=hidden name=edadatem value='  "},
    {Value::DateM, "'>  <input type=hidden name=edadated value='  "},
    {Value::DateD, "'>  <input type=hidden name=edadatey value='  "},
    {Value::DateY, "'>  <input type=hidden name=edadirectorname value='  "},
    {Value::ADirectorName, "'>  <input type=hidden name=edademail value='  "},
    {Value::ADemail, "'>  <input type=hidden name=edatel value='  "},
    {Value::ATel, "'>  <input type=hidden name=edafax value='  "},
    {Value::AFax, "'>  <input type=hidden name=edacontactperson value='  "},
    {Value::AContactPerson, "'>  <input type=hidden name=edacemail value='  "},
    {Value::ACemail, "'>  <input type=hidden name=edccompanyname value='  "},
    {Value::CCompanyName, "'>  <input type=hidden name=edcdirectorname value='  "},
    {Value::CDirectorName, "'>  <input type=hidden name=edcdemail value='  "},
    {Value::CDemail, "'>  <input type=hidden name=edaddress value='  "},
    {Value::Address, "'>  <input type=hidden name=edplacetoinstall value='  "},
    {Value::Placetoinstall, "'>  <input type=hidden name=edctel value='  "},
    {Value::CTel, "'>  <input type=hidden name=edcfax value='  "},
    {Value::CFax, "'>  <input type=hidden name=edccontactperson value='  "},
    {Value::CContactPerson, "'>  <input type=hidden name=edccemail value='  "},
    {Value::CCemail, "'>  <input type=hidden name=programs value='  "},
    {Value::ProductList, "'>  <input type=hidden name=select_type value='  "},
    {Value::TypeText, "'>  <input type=hidden name=edprice value='  "},
    {Value::Price, "'>  <input type=hidden name=edprice1 value='  "},
    {Value::Price1, "'>    <b>***** PLIX Install *****</b>    <table width=650 border=1>     "
                    "<tr>      <td>       <center>       <br>       "
                    "<b>####### Distributor Information #######</b>       <br>       "
                    "<table border=1>         <tr>           "
                    "<td width=120 bgcolor=#F2F2F2>Company Name</td>           <td colspan=3>  "},
    {Value::ACompanyName,
     "        </td>         </tr>         <tr>           "
     "<td width=120 bgcolor=#F2F2F2>Order Number</td>           <td width=200>  "},
    {Value::OrderNumber,
     "        </td>           "
     "<td width=120 bgcolor=#F2F2F2>Date(M/D/Y)</td>           <td width=200>  "},
    {Value::DateText, "        </td>         </tr>         <tr>           "
                      "<td bgcolor=#F2F2F2>Director Name</td>           <td>  "},
    {Value::ADirectorName,
     "        </td>           <td bgcolor=#F2F2F2>E-mail</td>           <td>  "},
    {Value::ADemail, "        </td>         </tr>         <tr>           "
                     "<td bgcolor=#F2F2F2>TEL</td>           <td>  "},
    {Value::ATel, "        </td>           <td bgcolor=#F2F2F2>FAX</td>           <td>  "},
    {Value::AFax, "        </td>         </tr>         <tr>           "
                  "<td bgcolor=#F2F2F2>Contact Person</td>           <td>  "},
    {Value::AContactPerson,
     "        </td>           <td bgcolor=#F2F2F2>E-mail</td>           <td>  "},
    {Value::ACemail, "        </td>         </tr>       </table>       <br><br>       "
                     "<b>####### Customer Information #######</b>       <br>       "
                     "<table border=1>         <tr>           "
                     "<td width=120 bgcolor=#F2F2F2>Company Name</td>           <td colspan=3>  "},
    {Value::CCompanyName,
     "        </td>         </tr>         <tr>           "
     "<td width=120 bgcolor=#F2F2F2>Director Name</td>           <td width=200>  "},
    {Value::CDirectorName,
     "        </td>           <td width=120 bgcolor=#F2F2F2>E-mail</td>           "
     "<td width=200>  "},
    {Value::CDemail, "        </td>         </tr>         <tr>           "
                     "<td bgcolor=#F2F2F2>Address</td>           <td colspan=3>  "},
    {Value::Address, "        </td>         </tr>         <tr>           "
                     "<td bgcolor=#F2F2F2>Place to install</td>           <td colspan=3>  "},
    {Value::Placetoinstall, "        </td>         </tr>         <tr>           "
                            "<td bgcolor=#F2F2F2>TEL</td>           <td>  "},
    {Value::CTel, "        </td>           <td bgcolor=#F2F2F2>FAX</td>           <td>  "},
    {Value::CFax, "        </td>         </tr>         <tr>           "
                  "<td bgcolor=#F2F2F2>Contact Person</td>           <td>  "},
    {Value::CContactPerson,
     "        </td>           <td bgcolor=#F2F2F2>E-mail</td>           <td>  "},
    {Value::CCemail, "        </td>         </tr>       </table>       <br><br>       "
                     "<b>####### Set Program #######</b>       <br>       "
                     "<table border=1>         <tr>           "
                     "<td bgcolor=#F2F2F2>Program</td>           <td>  "},
    {Value::ProductList, "        </td>         </tr>         <tr>           "
                         "<td bgcolor=#F2F2F2>Type</td>           <td>  "},
    {Value::TypeText, "        </td>         </tr>         <tr>           "
                      "<td bgcolor=#F2F2F2>Price(CNY)</td>           <td>  "},
    {Value::Price, "        </td>         </tr>         <tr>           "
                   "<td bgcolor=#F2F2F2>Price(US$)</td>           <td>  "},
    {Value::Price1, "        </td>         </tr>       </table>       <br>       "
                    "<center><input type=submit name=submit value='DataBase'></center>       "
                    "<br>       </center>       </td>      </tr>     </table>       </form>     "
                    "</body>   </html>  "},
}};

// Maps a table entry to its text; the three derived entries are computed from the record on each
// call.
std::string RawValue(const OrderRecord& order, Value value) {
    switch (value) {
    case Value::ACompanyName:
        return order.ACompanyName;
    case Value::OrderNumber:
        return order.OrderNumber;
    case Value::DateM:
        return order.DateM;
    case Value::DateD:
        return order.DateD;
    case Value::DateY:
        return order.DateY;
    case Value::ADirectorName:
        return order.ADirectorName;
    case Value::ADemail:
        return order.ADemail;
    case Value::ATel:
        return order.ATel;
    case Value::AFax:
        return order.AFax;
    case Value::AContactPerson:
        return order.AContactPerson;
    case Value::ACemail:
        return order.ACemail;
    case Value::CCompanyName:
        return order.CCompanyName;
    case Value::CDirectorName:
        return order.CDirectorName;
    case Value::CDemail:
        return order.CDemail;
    case Value::Address:
        return order.Address;
    case Value::Placetoinstall:
        return order.Placetoinstall;
    case Value::CTel:
        return order.CTel;
    case Value::CFax:
        return order.CFax;
    case Value::CContactPerson:
        return order.CContactPerson;
    case Value::CCemail:
        return order.CCemail;
    case Value::ProductList:
        return ProductList(order.Products);
    case Value::TypeText:
        return TypeText(order.TypeIndex);
    case Value::DateText:
        return DateText(order);
    case Value::Price:
        return order.Price;
    case Value::Price1:
        return order.Price1;
    }
    // Reached only for a value outside the enumerators, which gives an empty field.
    return {};
}

constexpr char32_t ReplacementCharacter = 0xFFFD;

// Decodes one UTF-8 sequence at text[position] and advances position past it. Malformed,
// overlong or truncated sequences and surrogates yield U+FFFD and consume one byte.
char32_t DecodeUtf8(std::string_view text, std::size_t& position) {
    const auto lead = static_cast<std::uint8_t>(text[position]);
    int length = 0;
    char32_t codePoint = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    // For the bytes E2 82 AC: the lead gives 2, then (2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C =
    // 0x20AC, which is at least 0x800, so three bytes are consumed.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++position;
        return ReplacementCharacter;
    }
    // A sequence cut off by the end of the text is caught before any byte past the end is read.
    if (position + length > text.size()) {
        ++position;
        return ReplacementCharacter;
    }
    for (int index = 1; index < length; ++index) {
        const auto next = static_cast<std::uint8_t>(text[position + index]);
        if ((next & 0xC0) != 0x80) {
            ++position;
            return ReplacementCharacter;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Overlong forms fail the minimum test: C0 80 decodes to 0, below 0x80, and gives U+FFFD; the
    // 80 is then read as a lead of its own and gives a second U+FFFD. F4 90 80 80 decodes to
    // 0x110000, above the Unicode range.
    if (codePoint < minimum || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        // Consuming a single byte lets decoding pick up again at the very next byte.
        ++position;
        return ReplacementCharacter;
    }
    position += length;
    return codePoint;
}

} // namespace

// Appends the ProductWords entry of each set flag in index order; this function adds nothing
// between entries, and no set flags give an empty string.
std::string ProductList(const std::array<bool, 8>& products) {
    std::string list;
    for (std::size_t index = 0; index < products.size(); ++index) {
        if (products[index]) {
            list += ProductWords[index];
        }
    }
    return list;
}

// The indexes follow the radio group's items; -1 (nothing chosen) and any other value give an
// empty string.
std::string TypeText(int typeIndex) {
    switch (typeIndex) {
    case 0:
        return "Commecial";
    case 1:
        return "Educational";
    default:
        return {};
    }
}

std::string DateText(const OrderRecord& order) {
    // Plain concatenation: the box texts 1, 5 and 2025 give 152025.
    return order.DateM + order.DateD + order.DateY;
}

std::string OrderPageAddress(std::string_view orderHost) {
    // The host goes in unchanged; WriteOrderPage escapes the whole address before placing it in
    // the form's action attribute.
    return "http://" + std::string(orderHost) + "/home/eng/SetPLIX/plixsend.php";
}

std::string EscapeHtml(std::string_view text) {
    std::string escaped;
    // The output is never shorter than the input, because each decoded character yields at least
    // one byte.
    escaped.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const char32_t character = DecodeUtf8(text, position);
        switch (character) {
        case U'&':
            escaped += "&amp;";
            break;
        case U'<':
            escaped += "&lt;";
            break;
        case U'>':
            escaped += "&gt;";
            break;
        // Every hidden value sits in single quotes, so an unescaped apostrophe would end the value
        // attribute early.
        case U'\'':
            escaped += "&#39;";
            break;
        case U'"':
            escaped += "&quot;";
            break;
        default:
            // Only printable ASCII is copied as it is: a tab gives &#9;, é (C3 A9) gives &#233;
            // and a bad byte's U+FFFD gives &#65533;, so escaped values stay within ASCII,
            // matching the us-ascii charset of the mail.
            if (character >= 0x20 && character < 0x7F) {
                escaped += static_cast<char>(character);
            } else {
                escaped += "&#" + std::to_string(static_cast<std::uint32_t>(character)) + ';';
            }
        }
    }
    return escaped;
}

// The same page as WriteOrderPage writes, built in a fresh list.
core::StringList BuildOrderPage(const OrderRecord& order, std::string_view orderHost) {
    core::StringList page;
    WriteOrderPage(order, orderHost, page);
    return page;
}

void WriteOrderPage(const OrderRecord& order, std::string_view orderHost, core::StringList& body) {
    // Clearing first makes the call replace any earlier page in body rather than add to it.
    body.Clear();
    // The address is escaped like a value; FirstLineTail then opens the first hidden input.
    body.Add(std::string(FirstLineHead) + EscapeHtml(OrderPageAddress(orderHost)) +
             std::string(FirstLineTail));
    for (const Line& line : Lines) {
        // Each table entry yields one line, in table order, so the number of lines is the same
        // whatever the record holds.
        body.Add(EscapeHtml(RawValue(order, line.value)) + std::string(line.literal));
    }
}
