#include "paint/qr_code.h"

#include <qrcodegen.hpp>

std::optional<QrMatrix> qr_code(std::string_view text) {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    try {
        // The bytes as they are: encodeText would stop at a NUL. The level stays medium
        // even where a higher one would fit the same version, so what is asked is made.
        const QrCode code = QrCode::encodeSegments({QrSegment::makeBytes(bytes)}, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION,
                                                   QrCode::MAX_VERSION, -1, false);
        QrMatrix matrix;
        matrix.size = code.getSize();
        matrix.modules.reserve(static_cast<std::size_t>(matrix.size) * matrix.size);
        for (int y = 0; y < matrix.size; ++y)
            for (int x = 0; x < matrix.size; ++x) matrix.modules.push_back(code.getModule(x, y) ? 1 : 0);
        return matrix;
    } catch (const qrcodegen::data_too_long&) {
        return std::nullopt;
    }
}
