#include "Tls.h"

#include "StationLink.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

void configureTls(mosquitto* m, const MqttSettings& settings, const BrokerUrl& url) {
    if (!url.tls) {
        if (!settings.caFile.empty() || !settings.certFile.empty() || !settings.keyFile.empty()) {
            throw StationError("--mqtt-cafile, --mqtt-cert and --mqtt-key are for mqtts:// only");
        }
        return;
    }
    if (settings.certFile.empty() != settings.keyFile.empty()) {
        throw StationError("--mqtt-cert and --mqtt-key go together");
    }
    for (const std::string* file : {&settings.caFile, &settings.certFile, &settings.keyFile}) {
        if (!file->empty() && access(file->c_str(), R_OK) != 0) {
            throw StationError("cannot read " + *file + ": " + std::strerror(errno));
        }
    }
    const char* cert = settings.certFile.empty() ? nullptr : settings.certFile.c_str();
    const char* key = settings.keyFile.empty() ? nullptr : settings.keyFile.c_str();
    int result = MOSQ_ERR_SUCCESS;
    if (!settings.caFile.empty()) {
        result = mosquitto_tls_set(m, settings.caFile.c_str(), nullptr, cert, key, nullptr);
    } else {  // the system's certificate authorities
        result = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (result == MOSQ_ERR_SUCCESS && cert) result = mosquitto_tls_set(m, nullptr, "/etc/ssl/certs", cert, key, nullptr);
    }
    if (result == MOSQ_ERR_SUCCESS) result = mosquitto_tls_opts_set(m, 1, nullptr, nullptr);  // verify the broker
    if (result != MOSQ_ERR_SUCCESS) throw StationError("cannot set up TLS for " + url.shown + ": " + mosquitto_strerror(result));
}
