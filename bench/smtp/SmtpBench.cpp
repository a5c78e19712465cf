// Delivers mail to one local aiosmtpd with TSkSMTP and with curl in the same run and prints
// the time ratio ours/curl (lower is better):
//   (a) 200 small messages, one connection each (goal <= 1.2);
//   (b) one message with a 20 MB attachment (goal <= 1.0).
// curl is given the very message TSkSMTP composes, as a file; TSkSMTP's time includes
// composing and encoding it (SendMail encodes the attachment while the body goes out).
//
// Usage: bench_smtp [messages] [attachment MB] [rounds]   (defaults 200, 20 and 3)
#include "net/SkSMTP.h"

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor seconds (user and system) of this process, or of its ended children.
double CpuSeconds(int who) {
    // Adds user and system time; with RUSAGE_CHILDREN only children that have ended and been
    // waited for count.
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a Python mail server as a child process and learns its port from the first line it prints;
// it lives for the whole benchmark.
class Sink {
public:
    Sink() {
        process_.start("/usr/bin/python3",
                       {QString(PLIX_SOURCE_DIR) + "/bench/smtp/sink_server.py"});
        process_.waitForStarted(10000);
        // Waits until a whole line is readable, or until one wait of 15 s runs out.
        while (!process_.canReadLine() && process_.waitForReadyRead(15000)) {
        }
        port_ = process_.readLine().trimmed().toInt();
        // A missing line or one that is not a number gives port 0, and the benchmark stops.
        if (port_ == 0) {
            std::fprintf(stderr, "mail sink did not start: %s\n",
                         process_.readAllStandardError().constData());
            std::exit(1);
        }
    }
    ~Sink() {
        // Ending the child's input comes first; if it has not ended after 5 s it is killed and
        // waited for again.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    int Port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};

void Prepare(TSkSMTP& smtp, int port) {
    smtp.Host = "127.0.0.1";
    smtp.Port = port;
    smtp.UserID = "bench.local";
    smtp.TimeOut = 60000;
    smtp.ReportLevel = 0;
    smtp.ClearParams = false;
    auto& message = smtp.PostMessage();
    message.FromAddress = "from@example.com";
    message.ToAddress = {"to@example.com"};
    message.Subject = "Benchmark";
}

// The message as composed, without the transparency dots (curl adds its own).
std::string ComposedMessage(TSkSMTP& smtp) {
    // The two CRLF pairs end the last header line and add the empty line between header and body,
    // making a whole message for curl -T.
    smtp.BuildMessage();
    const auto body = smtp.BodyStream().Bytes();
    std::string text = smtp.FinalHeader().Text() + "\r\n\r\n";
    text.append(reinterpret_cast<const char*>(body.data()), body.size());
    return text;
}

double SendOurs(int port, int messages, const std::vector<std::string>& attachments,
                const std::vector<std::string>& body) {
    TSkSMTP smtp;
    Prepare(smtp, port);
    for (const auto& line : body) {
        smtp.PostMessage().Body.Add(line);
    }
    for (const auto& file : attachments) {
        smtp.PostMessage().Attachments.Add(file);
    }
    // Setup stays outside the timing; the message is added once and each pass connects, sends,
    // composing included, and disconnects.
    const auto start = Clock::now();
    for (int i = 0; i < messages; ++i) {
        smtp.Connect();
        smtp.SendMail();
        smtp.Disconnect();
    }
    return Seconds(start);
}

double SendCurl(int port, int messages, const std::filesystem::path& file) {
    // -s silences progress while -S still shows errors; -T sends the file as the message.
    const QStringList arguments = {"-s",
                                   "-S",
                                   QString("smtp://127.0.0.1:%1").arg(port),
                                   "--mail-from",
                                   "from@example.com",
                                   "--mail-rcpt",
                                   "to@example.com",
                                   "-T",
                                   QString::fromStdString(file.string())};
    const auto start = Clock::now();
    for (int i = 0; i < messages; ++i) {
        // execute waits for each curl, so starting a new process per message is part of curl's
        // time; any failure ends the benchmark.
        if (QProcess::execute("curl", arguments) != 0) {
            std::fprintf(stderr, "curl failed\n");
            std::exit(1);
        }
    }
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 200;
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 20;
    // rounds is at least 1, so the time vectors below are never empty when front and the median
    // are read.
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    Sink sink;
    const auto dir =
        std::filesystem::temp_directory_path() / ("plix-bench-smtp-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    // (a) small messages.
    const std::vector<std::string> smallBody = {"<html><body>", "<p>A small order.</p>",
                                                "</body></html>"};
    {
        TSkSMTP composer;
        Prepare(composer, sink.Port());
        for (const auto& line : smallBody) {
            composer.PostMessage().Body.Add(line);
        }
        // Composed once, so curl sends exactly the text TSkSMTP makes.
        std::ofstream(dir / "small.eml", std::ios::binary) << ComposedMessage(composer);
    }
    // Warm-up results are dropped.
    SendOurs(sink.Port(), 5, {}, smallBody); // warm-up of both
    SendCurl(sink.Port(), 5, dir / "small.eml");
    const double oursSmall = SendOurs(sink.Port(), messages, {}, smallBody);
    const double curlSmall = SendCurl(sink.Port(), messages, dir / "small.eml");

    // (b) one large attachment.
    const auto attachment = dir / "attachment.bin";
    double composeLarge = 0;
    {
        std::mt19937_64 random(3);
        // megabytes x 10^6 bytes, filled eight at a time from a seeded generator, so the
        // attachment is the same on every run.
        std::string data(static_cast<std::size_t>(megabytes) * 1000 * 1000, '\0');
        for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
            const auto value = random();
            std::memcpy(data.data() + i, &value, 8);
        }
        std::ofstream(attachment, std::ios::binary) << data;
        TSkSMTP composer;
        Prepare(composer, sink.Port());
        composer.PostMessage().Body.Add("See the attachment.");
        composer.PostMessage().Attachments.Add(attachment.string());
        // Only composing is timed here, to show its cost beside the delivery that includes it.
        const auto start = Clock::now();
        const std::string composed = ComposedMessage(composer);
        composeLarge = Seconds(start);
        std::ofstream(dir / "large.eml", std::ios::binary) << composed;
    }
    // One delivery takes under a second, so the server's own pauses weigh heavily: the best of
    // the alternating rounds is compared (the median is shown beside it).
    double oursCpu = 1e9;
    double curlCpu = 1e9;
    std::vector<double> oursTimes;
    std::vector<double> curlTimes;
    for (int round = 0; round < rounds; ++round) {
        // Our processor time counts all of this process's threads; curl's comes from
        // RUSAGE_CHILDREN, which grows only by the curl processes ended in this round while the
        // sink is still running.
        const double oursStart = CpuSeconds(RUSAGE_SELF);
        oursTimes.push_back(
            SendOurs(sink.Port(), 1, {attachment.string()}, {"See the attachment."}));
        oursCpu = std::min(oursCpu, CpuSeconds(RUSAGE_SELF) - oursStart);
        const double curlStart = CpuSeconds(RUSAGE_CHILDREN);
        curlTimes.push_back(SendCurl(sink.Port(), 1, dir / "large.eml"));
        curlCpu = std::min(curlCpu, CpuSeconds(RUSAGE_CHILDREN) - curlStart);
    }
    std::sort(oursTimes.begin(), oursTimes.end());
    std::sort(curlTimes.begin(), curlTimes.end());
    const double oursLarge = oursTimes.front();
    const double curlLarge = curlTimes.front();
    // Index size / 2 is the middle for odd counts, e.g. 3 rounds gives index 1; for even counts it
    // is the upper middle.
    const double oursMedian = oursTimes[oursTimes.size() / 2];
    const double curlMedian = curlTimes[curlTimes.size() / 2];
    // The temporary files go before printing, since nothing below reads them.
    std::filesystem::remove_all(dir);

    std::printf("(a) %d small messages, one connection each\n", messages);
    std::printf("    TSkSMTP: %7.3f s  (%.2f ms per message)\n", oursSmall,
                1000 * oursSmall / messages);
    std::printf("    curl:    %7.3f s  (%.2f ms per message)\n", curlSmall,
                1000 * curlSmall / messages);
    // Above 1 means TSkSMTP took longer than curl.
    std::printf("    ratio ours/curl: %.2f (goal <= 1.2)\n", oursSmall / curlSmall);
    std::printf("(b) one message with a %d MB attachment\n", megabytes);
    std::printf("    TSkSMTP (composing included), best of %d: %7.3f s  (median %.3f s)\n", rounds,
                oursLarge, oursMedian);
    std::printf("      composing all at once (BuildMessage) takes %.3f s; SendMail overlaps it "
                "with sending\n",
                composeLarge);
    std::printf("    curl (composed file), best of %d:         %7.3f s  (median %.3f s)\n", rounds,
                curlLarge, curlMedian);
    std::printf("    processor time, least of %d: TSkSMTP %.3f s, curl %.3f s\n", rounds, oursCpu,
                curlCpu);
    std::printf("    ratio ours/curl: %.2f (goal <= 1.0), of the medians %.2f\n",
                oursLarge / curlLarge, oursMedian / curlMedian);
    return 0;
}
