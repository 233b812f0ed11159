#pragma once

#include "BrokerUrl.h"
#include "MqttLink.h"

struct mosquitto;

// TLS for an mqtts:// broker: its certificate verified against --mqtt-cafile or the system's
// authorities, and a client certificate if one is given. A plain mqtt:// broker refuses the
// TLS options. Throws StationError for files that cannot be read or settings that cannot work.
void configureTls(mosquitto* client, const MqttSettings& settings, const BrokerUrl& url);
