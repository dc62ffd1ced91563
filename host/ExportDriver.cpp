#include "ExportDriver.h"

#include "platform/DestinationList.h"

#include <type_traits>

bool ExportDriver::apply(ExportAutomation&, const QCommandLineParser&, QString*)
{
    return true;
}

std::unique_ptr<ExportDriver> ExportDriver::forSettings(const DestinationSettings& kind)
{
    return std::visit(
        [](const auto& settings) -> std::unique_ptr<ExportDriver> {
            using Kind = std::decay_t<decltype(settings)>;
            if constexpr (std::is_same_v<Kind, FtpSettings>)
                return makeFtpExportDriver();
            else if constexpr (std::is_same_v<Kind, FacebookSettings>)
                return makeFacebookExportDriver();
            else
                // A new kind of settings must say here which driver sets it.
                static_assert(std::is_same_v<Kind, std::monostate>, "no driver for this kind of settings");
            return std::make_unique<ExportDriver>();
        },
        kind);
}

std::unique_ptr<ExportDriver> ExportDriver::forTab(const QString& tab)
{
    const DestinationList::Destination* destination = DestinationList::byCommandName(tab);
    return destination ? forSettings(destination->blank) : nullptr;
}
