/*
 * Turns Graph API reply bytes into typed results. dictionary parses the text with OxJSON, converts
 * the tree to Qt values with variantFromJson, and turns an "error" member into a Problem that
 * carries a GraphError. Each reader starts from dictionary, and readPhotoPost builds on readNode.
 * isTransient judges a failed post in three steps: first how the connection ended, then Facebook's
 * error code, then the HTTP status.
 */
#include "GraphReply.h"

#include "JSON/OxJSON.h"

#include <limits>
#include <optional>
#include <string>

namespace {

// 'f' with no decimals keeps a large id in digits, so 1e15 gives "1000000000000000", not "1e+15".
QString text(const QVariant& v)
{
    // Ids may come as numbers in hand-written or older replies.
    return v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'f', 0) : v.toString();
}

// A whole number from 0 to 2^64 - 1, or none.
std::optional<quint64> unsignedValue(const OxDecimal& d)
{
    // -3 or 2.5 gives none, so only whole non-negative values reach the loop.
    if (d.isNegative() || !d.isInteger())
        return std::nullopt;
    OxDecimal::Mantissa v = d.mantissa();
    const OxDecimal::Mantissa limit = std::numeric_limits<quint64>::max();
    // The value is the mantissa times ten per exponent step; mantissa 12 with exponent 2 gives
    // 1200. The loop stops multiplying once the value passes the limit.
    for (int i = 0; i < d.exponent() && v <= limit; ++i)
        v *= 10;
    if (v > limit)
        return std::nullopt;
    return quint64(v);
}

}  // namespace

QVariant GraphReply::variantFromJson(const JsonValue& value)
{
    switch (value.type()) {
    case JsonValue::Type::Boolean:
        return value.boolValue();
    case JsonValue::Type::Number:
        if (value.isInteger() || value.isDecimal()) {
            // Whole numbers stay exact where 64 bits hold them (ids); a
            // double keeps only 17 digits, and int64 stops at 2^63 - 1.
            const OxDecimal d = value.decimalValue();
            // A value fits int64 when its round trip through toInt64 leaves it unchanged; 2^63
            // fails that and goes on to the unsigned check.
            if (d.isInteger() && OxDecimal(d.toInt64()) == d)
                return QVariant::fromValue<qlonglong>(d.toInt64());
            // 2^63 up to 2^64 - 1 come back unsigned; anything larger falls to a double.
            if (const std::optional<quint64> u = unsignedValue(d))
                return QVariant::fromValue<qulonglong>(*u);
            return d.toDouble();
        }
        return value.toDouble();
    case JsonValue::Type::String:
        return QString::fromUtf8(value.stringValue().data(), qsizetype(value.stringValue().size()));
    case JsonValue::Type::Array: {
        QVariantList list;
        for (const JsonValue& item : value.items())
            list << variantFromJson(item);
        return list;
    }
    case JsonValue::Type::Dictionary: {
        QVariantMap map;
        for (const auto& member : value.members())
            map.insert(QString::fromUtf8(member.key().data(), qsizetype(member.key().size())),
                       variantFromJson(member.value()));
        return map;
    }
    // Any other JSON type becomes an invalid QVariant.
    default:
        return QVariant();
    }
}

std::optional<QVariantMap> GraphReply::dictionary(const QByteArray& raw, std::optional<Problem>* problem)
{
    // A reply of only whitespace counts as empty.
    if (raw.trimmed().isEmpty()) {
        *problem = Problem{std::nullopt, QStringLiteral("Facebook's reply was empty")};
        return std::nullopt;
    }
    OxJSON json;
    auto value = json.objectWithString(std::string(raw.constData(), size_t(raw.size())));
    // A top-level array or scalar is refused too, because every reader looks up members by key.
    if (!value || !value->isDictionary()) {
        *problem = Problem{std::nullopt, QStringLiteral("Facebook's reply was not JSON")};
        return std::nullopt;
    }
    QVariantMap map = variantFromJson(*value).toMap();
    const QVariant error = map.value("error");
    // An "error" member makes the whole reply a failure, whatever else it holds.
    if (error.isValid()) {
        GraphError e;
        const QVariantMap fields = error.toMap();
        // Missing fields read as 0, empty or false.
        e.code = fields.value("code").toInt();
        e.subcode = fields.value("error_subcode").toInt();
        e.message = fields.value("message").toString();
        e.type = fields.value("type").toString();
        e.transient = fields.value("is_transient").toBool();
        *problem = Problem{e, e.message.isEmpty() ? QStringLiteral("Facebook refused it (code %1)").arg(e.code)
                                                  : e.message};
        return std::nullopt;
    }
    return map;
}

std::optional<GraphError> GraphReply::readError(const QByteArray& raw)
{
    std::optional<Problem> problem;
    dictionary(raw, &problem);
    // An empty or non-JSON reply yields a Problem with no GraphError, so the result is none. A
    // good reply yields none too.
    return problem ? problem->graph : std::nullopt;
}

bool GraphReply::isPlainId(const QString& id)
{
    // Only ASCII digits and '_' pass, up to 64 characters. isDigit also accepts other scripts'
    // digits, hence the check below 128. "123_456" passes; "12/34" fails.
    if (id.isEmpty() || id.size() > 64)
        return false;
    for (const QChar c : id)
        if (!(c.isDigit() && c.unicode() < 128) && c != '_')
            return false;
    return true;
}

bool GraphReply::canPost(const QVariantMap& page)
{
    // A missing key gives an empty list, so a page with neither key cannot post.
    return page.value("tasks").toStringList().contains("CREATE_CONTENT") ||
           page.value("perms").toStringList().contains("CREATE_CONTENT");
}

GraphReply::User GraphReply::readUser(const QByteArray& raw)
{
    User user;
    const auto map = dictionary(raw, &user.problem);
    if (!map)
        return user;
    user.record = *map;
    user.id = text(map->value("id"));
    user.name = map->value("name").toString();
    user.username = map->value("username").toString();
    return user;
}

GraphReply::PageList GraphReply::readPages(const QByteArray& raw)
{
    PageList list;
    const auto map = dictionary(raw, &list.problem);
    if (!map)
        return list;
    // A missing or non-list "data" gives an empty page list with no problem.
    for (const QVariant& entry : map->value("data").toList()) {
        const QVariantMap page = entry.toMap();
        if (canPost(page))
            list.pages.append(page);
    }
    return list;
}

GraphReply::Node GraphReply::readNode(const QByteArray& raw)
{
    Node node;
    const auto map = dictionary(raw, &node.problem);
    if (!map)
        return node;
    node.id = text(map->value("id"));
    node.link = map->value("link").toString();
    // readNode does not check the id's form; GraphClient::node adds the isPlainId check.
    if (node.id.isEmpty())
        node.problem = Problem{std::nullopt, QStringLiteral("Facebook's reply held no id")};
    return node;
}

GraphReply::PhotoPost GraphReply::readPhotoPost(const QByteArray& raw)
{
    // The link and httpStatus keep their defaults here; GraphClient::send fills in httpStatus
    // after reading the reply.
    const Node node = readNode(raw);
    PhotoPost post;
    post.id = node.id;
    post.problem = node.problem;
    return post;
}

bool GraphReply::isTransient(const PhotoPost& post)
{
    // From here on, problem is set, so dereferencing it below is valid.
    if (post.posted())
        return false;
    switch (post.link) {
    case Link::Refused:
    case Link::Reset:
    case Link::Stalled:
        return true;
    // Failed covers an unreadable file, a shutdown or an oversized reply, and sending again would
    // not help any of these.
    case Link::Failed:
        return false;
    case Link::Answered:
        break;
    }
    if (const std::optional<GraphError>& e = post.problem->graph) {
        // A dead token or a missing permission stays so, whatever the
        // status line or the flag say.
        if (e->loginExpired() || e->permissionDenied())
            return false;
        if (e->transient || e->rateLimited() || e->code == 1 || e->code == 2)
            return true;
        // Facebook named another fault (a refused photo, a bad parameter).
        if (e->code != 0)
            return false;
    }
    return (post.httpStatus >= 500 && post.httpStatus <= 599) || post.httpStatus == 429;
}
