/*
 * Turns the command line into a ServiceOptions value, or into a UsageError whose text tells the
 * user what to change. The arguments are walked once from left to right: switches are handled
 * first, and whatever remains is taken as an option followed by its value. Rules that involve two
 * options are checked after the walk, so the order in which options are given does not matter to
 * them. Numbers go through one strict parser with a range for each option.
 */
#include "service_options.h"

#include "request_guard.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>
#include <limits>

namespace lumora::devservice {

namespace {

// Accepts a decimal number that fills the whole text and lies in min..max, both ends included. The
// flag is passed in only for the error text.
std::int64_t parseInteger(const std::string& flag, const std::string& text, std::int64_t min,
                          std::int64_t max)
{
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars skips no blanks and takes no '+', so " 80" and "+80" fail. "80x" parses as 80 but
    // leaves ptr before end, "" is refused at once, and a number too large for 64 bits sets ec.
    // "70000" parses well and fails only on the range of --port.
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
        throw UsageError{flag + " expects a whole number from " + std::to_string(min) + " to "
                         + std::to_string(max) + ", got '" + text + "'"};
    }
    return value;
}

} // namespace

std::string serviceHelpText()
{
    // A raw string: line breaks and quotes are printed as they stand, and a closing parenthesis
    // followed directly by a quote would end it. The defaults named here are typed by hand, so a
    // change to ServiceOptions or to a default key must be repeated in this text.
    return R"(Usage: lumora-dev-service [options]

A strict local imitation of the Lumora photo service for development, demos and
tests: event catalogue, presigned upload URLs, streamed storage PUTs, upload
confirmation.

Options:
  --port N               TCP port (default 8787; 0 picks a free port and prints it)
  --bind ADDR            address to listen on (default 127.0.0.1); an address
                         off loopback (127.0.0.0/8, ::1, localhost) is refused
                         without --allow-remote
  --allow-remote         allow --bind to listen off loopback. The service has
                         well-known demo keys and no protection: use it only on a
                         network you trust. Requests must still name the host
                         by address (Host: the bound address, the address they
                         reached, or a loopback name)
  --host-name NAME       also answer requests whose Host header is NAME (with no
                         port or the service's own): a name a proxy in front of
                         this machine serves (repeatable)
  --storage-host HOST    presigned upload URLs name HOST (a loopback address or
                         a --host-name; with the service's port) instead of the
                         address the request reached, e.g. a relay in front of
                         the service on 127.0.0.2 with the same port
  --data DIR             where uploads land: DIR/<linkId>/[<albumId>/]<fileName>,
                         records in DIR/.lumora-dev/records (default
                         ./lumora-dev-service-data)
  --tls-cert FILE        PEM certificate: serve HTTPS (needs --tls-key)
  --tls-key FILE         PEM private key of the certificate
  --keys FILE            API keys, one per line: KEY active|disabled [CATALOGUE]
                         (CATALOGUE: demo, second or empty; default demo).
                         Without it: demo-key-123 (demo), demo-key-456 (second),
                         empty-key-789 (empty), disabled-key (disabled)
  --url-ttl SECONDS      lifetime of presigned upload URLs (default 900; 0 makes
                         every URL expired at once)
  --content-type-param MODE
                         when upload URLs carry a signed Content-Type query
                         parameter: photos (default), all or none
  --refuse-connections   start with the port refusing every connection, as a
                         service that is down (the port stays reserved). At run
                         time SIGUSR1 refuses and SIGUSR2 accepts again
  --bearer-401           answer 401 to "Authorization: Bearer" on
                         /geteventsandalbums (exercises the X-API-Key fallback)
  --fault SPEC           inject a fault (repeatable; the first matching one wins).
                         SPEC is a comma-separated list of key=value:
                           endpoint=geteventsandalbums|getuploadurl|upload|
                                    confirmupload|any   (default any)
                           status=N        answer with HTTP status N
                           kind=status|stall|drop|delay|garbage|reset
                             stall:   accept, then never answer (upload: stop
                                      reading mid-body); ms=N ends it after N ms
                             drop:    close mid-body (reply body, or upload body)
                             delay:   wait ms=N, then answer normally
                             garbage: status 200 with a body that is not JSON
                             reset:   abort the connection with a TCP reset
                           rate=P          probability 0..1 per request (default 1)
                           count=N         only the first N matching requests
                           skip=N          leave the first N matching requests alone
                         e.g. --fault endpoint=getuploadurl,status=500,rate=0.3
  --seed N               seed for fault rates (repeatable runs)
  --request-log FILE     append one JSON line per request (no secrets in clear)
  --print-port-file FILE write the bound port to FILE once listening
  --read-timeout SECONDS socket read timeout (default 5)
  --keep-alive SECONDS   how long an idle connection is kept open for the
                         client's next request (default 5; up to 10,000
                         requests per connection)
  --quiet                no per-request lines on standard output
  --help                 show this text

Requests whose Host header names another host (a rebound DNS name, say) get 421.
Bodies are limited to 64 KiB, except the storage PUT, which streams to disk.
Upload URLs that were never used are forgotten once they have expired.
Uploads that arrived are listed again after a restart with the same --data.
)";
}

// A repeated option replaces its earlier value, except --host-name and --fault, which add to a
// list. Fields for options that were not given keep the defaults of ServiceOptions.
std::optional<ServiceOptions> parseServiceOptions(int argc, char** argv)
{
    ServiceOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Ends the walk at once: arguments after --help are not looked at, while a bad one before
        // it has already thrown.
        if (flag == "--help" || flag == "-h") {
            std::cout << serviceHelpText();
            return std::nullopt;
        }
        if (flag == "--refuse-connections") {
            options.refuseConnections = true;
            continue;
        }
        if (flag == "--bearer-401") {
            options.bearer401 = true;
            continue;
        }
        if (flag == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (flag == "--allow-remote") {
            options.allowRemote = true;
            continue;
        }
        // Every switch has been dealt with by now, so what is left needs a following argument.
        // Without this test the read of argv[++i] would go past the last argument.
        if (i + 1 >= argc) {
            throw UsageError{flag.rfind("--", 0) == 0 ? flag + " needs a value"
                                                      : "unexpected argument '" + flag + "'"};
        }
        // The next argument is taken whatever it looks like, and ++i keeps the loop from reading
        // it again as an option: "--port --quiet" fails because "--quiet" is not a number.
        const std::string value = argv[++i];
        if (flag == "--port") {
            options.port = static_cast<int>(parseInteger(flag, value, 0, 65535));
        } else if (flag == "--bind") {
            options.bindAddress = value;
        } else if (flag == "--host-name") {
            std::string name = value;
            // The Host guard expects its names in lower case. The lambda takes unsigned char
            // because tolower is undefined for negative values, which a plain char above 0x7f can
            // have.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            options.hostNames.push_back(name);
        } else if (flag == "--storage-host") {
            std::string name = value;
            // Lowered like --host-name, so that the search below finds "Relay" given here and
            // "relay" given there to be the same name.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            options.storageHost = name;
        } else if (flag == "--data") {
            options.dataDir = value;
        } else if (flag == "--tls-cert") {
            options.tlsCertFile = value;
        } else if (flag == "--tls-key") {
            options.tlsKeyFile = value;
        } else if (flag == "--keys") {
            options.keysFile = value;
        } else if (flag == "--url-ttl") {
            // The upper limit is ten years of 365 days, 315,360,000 seconds. 0 is allowed and
            // gives URLs that have expired as soon as they are made.
            options.urlTtlSeconds = parseInteger(flag, value, 0, 10LL * 365 * 24 * 3600);
        } else if (flag == "--content-type-param") {
            if (value == "none") {
                options.contentTypeParam = ContentTypeParam::none;
            } else if (value == "photos") {
                options.contentTypeParam = ContentTypeParam::photos;
            } else if (value == "all") {
                options.contentTypeParam = ContentTypeParam::all;
            } else {
                throw UsageError{"--content-type-param expects none, photos or all"};
            }
        } else if (flag == "--fault") {
            // Faults keep the order of the command line, which matters because the first matching
            // one wins.
            options.faults.push_back(parseFaultSpec(value));
        } else if (flag == "--seed") {
            // parseInteger works with signed numbers, so the largest seed is 2^63 - 1 and the cast
            // to unsigned changes no value. The field is an optional: a seed of 0 differs from no
            // seed at all.
            options.seed = static_cast<std::uint64_t>(
                parseInteger(flag, value, 0, std::numeric_limits<std::int64_t>::max()));
        } else if (flag == "--request-log") {
            options.requestLogFile = value;
        } else if (flag == "--print-port-file") {
            options.portFile = value;
        } else if (flag == "--keep-alive") {
            // The lower limit is 1, so "--keep-alive 0" is a usage error and not a way to turn
            // keep-alive off.
            options.keepAliveSeconds = static_cast<int>(parseInteger(flag, value, 1, 3600));
        } else if (flag == "--read-timeout") {
            options.readTimeoutSeconds = static_cast<int>(parseInteger(flag, value, 1, 3600));
        } else {
            throw UsageError{"unknown option '" + flag + "' (see --help)"};
        }
    }
    if (!options.allowRemote && !isLoopbackAddress(options.bindAddress)) {
        throw UsageError{"--bind " + options.bindAddress
                         + " is not a loopback address: the service has demo keys and no protection;"
                           " add --allow-remote to listen there anyway"};
    }
    // An empty storageHost passes, since URLs then name the address the request reached. The
    // search compares whole names, so a port added to either option would keep them from matching.
    if (!options.storageHost.empty() && !isLoopbackAddress(options.storageHost)
        && std::find(options.hostNames.begin(), options.hostNames.end(), options.storageHost)
               == options.hostNames.end()) {
        // Its storage requests would be refused by the Host guard.
        throw UsageError{"--storage-host " + options.storageHost
                         + " is neither a loopback address nor a --host-name"};
    }
    // The two differ only when exactly one file was named. Neither given means plain HTTP, both
    // mean HTTPS.
    if (options.tlsCertFile.empty() != options.tlsKeyFile.empty()) {
        throw UsageError{"--tls-cert and --tls-key go together"};
    }
    return options;
}

} // namespace lumora::devservice
