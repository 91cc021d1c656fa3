package tulva;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.net.ServerSocket;
import java.net.URI;
import java.net.URLEncoder;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.StringJoiner;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * A watcher's page votes in a running vote of the reference service: its HTTP goes out through
 * java.net.http, as an app's network layer would, with the watcher's login session.
 */
class ServiceVoteTest {
  private static final HttpClient http = HttpClient.newHttpClient();
  private static Process broker;
  private static Process service;
  private static String serviceUrl;
  private static Json seed;

  /** A program started, the lines it writes, and the line that said it was ready. */
  private record Started(Process process, BlockingQueue<String> lines, Matcher ready) {}

  /** Starts a program and waits for a line of its output (stdout or stderr) to match ready. */
  private static Started start(List<String> command, boolean stderr, Pattern ready)
      throws IOException, InterruptedException {
    ProcessBuilder builder = new ProcessBuilder(command);
    // The test's JVM may run with the sanitizers' runtime preloaded; the programs it starts
    // bring their own.
    builder.environment().remove("LD_PRELOAD");
    builder.environment().put("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
    if (stderr) {
      builder.redirectOutput(ProcessBuilder.Redirect.DISCARD);
    } else {
      builder.redirectError(ProcessBuilder.Redirect.INHERIT);
    }
    Process process = builder.start();
    BlockingQueue<String> lines = new LinkedBlockingQueue<>();
    Thread reader = new Thread(() -> {
      try (BufferedReader in = new BufferedReader(new InputStreamReader(
               stderr ? process.getErrorStream() : process.getInputStream(), UTF_8))) {
        for (String line; (line = in.readLine()) != null;) {
          lines.add(line);
        }
      } catch (IOException closed) {
        // The process ended.
      }
      lines.add("");
    });
    reader.setDaemon(true);
    reader.start();
    StringBuilder seen = new StringBuilder();
    long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
    while (System.nanoTime() < deadline) {
      String line = lines.poll(100, TimeUnit.MILLISECONDS);
      if (line == null) {
        continue;
      }
      seen.append(line).append('\n');
      Matcher match = ready.matcher(line);
      if (match.find()) {
        return new Started(process, lines, match);
      }
      if (!process.isAlive() && lines.isEmpty()) {
        break;
      }
    }
    process.destroyForcibly();
    throw new IllegalStateException(command.get(0) + " did not start:\n" + seen);
  }

  private static int freePort() throws IOException {
    try (ServerSocket socket = new ServerSocket(0, 1, java.net.InetAddress.getLoopbackAddress())) {
      return socket.getLocalPort();
    }
  }

  @BeforeAll
  static void startTheService() throws Exception {
    String program = System.getProperty("tulva.service");
    assumeTrue(program != null && !program.isEmpty(), "built without the reference service");
    Path work = Files.createTempDirectory("tulva-jvm-");
    int brokerPort = 0;
    for (int attempt = 0; attempt < 5 && broker == null; attempt++) {
      brokerPort = freePort();
      Path conf = work.resolve("mosquitto.conf");
      Files.writeString(conf,
          "listener " + brokerPort + " 127.0.0.1\nallow_anonymous true\npersistence false\n"
              + "log_dest stderr\n");
      try {
        broker = start(
            List.of("mosquitto", "-c", conf.toString()), true, Pattern.compile("running\\s*$"))
                     .process();
      } catch (IllegalStateException portTaken) {
        // Another program took the port between the check and the start: try another.
      }
    }
    assertTrue(broker != null, "no broker could start");
    Started started = start(List.of(program, "--address", "127.0.0.1", "--port", "0", "--data",
                                work.resolve("data").toString(), "--broker",
                                "127.0.0.1:" + brokerPort, "--dev", "--seed", "demo"),
        false, Pattern.compile("listening on (http\\S+)"));
    service = started.process();
    serviceUrl = started.ready().group(1);
    // The seed line follows the address line.
    for (String line;
         (line = started.lines().poll(30, TimeUnit.SECONDS)) != null && !line.isEmpty();) {
      if (line.startsWith("tulva-seed ")) {
        seed = Json.parse(line.substring("tulva-seed ".length()));
        break;
      }
    }
    assertTrue(seed != null, "the service printed no seed");
  }

  @AfterAll
  static void stopTheService() throws InterruptedException {
    for (Process process : new Process[] {service, broker}) {
      if (process != null) {
        process.destroy();
        if (!process.waitFor(5, TimeUnit.SECONDS)) {
          process.destroyForcibly();
        }
      }
    }
  }

  private static String form(Map<String, String> fields) {
    StringJoiner joined = new StringJoiner("&");
    fields.forEach(
        (k, v) -> joined.add(URLEncoder.encode(k, UTF_8) + "=" + URLEncoder.encode(v, UTF_8)));
    return joined.toString();
  }

  private static Json post(String path, Map<String, String> fields, String session)
      throws IOException, InterruptedException {
    HttpRequest.Builder request = HttpRequest.newBuilder(URI.create(serviceUrl + path))
                                      .header("Content-Type", "application/x-www-form-urlencoded")
                                      .POST(HttpRequest.BodyPublishers.ofString(form(fields)));
    if (session != null) {
      request.header("Authorization", "Session " + session);
    }
    Json reply =
        Json.parse(http.send(request.build(), HttpResponse.BodyHandlers.ofString()).body());
    assertEquals(0, reply.get("status").number(), path + ": " + reply.raw);
    return reply.get("data");
  }

  private static String login(String uid) throws IOException, InterruptedException {
    return post("/dev/login", Map.of("uid", uid), null).get("session").text();
  }

  /** A phone's network layer: the page's requests as form posts with the user's session. */
  private static final class NetworkHost extends ScriptedHost {
    private final String session;

    NetworkHost(String uid, String session) {
      this.session = session;
      user = "{\"uid\":\"" + uid + "\"}";
    }

    @Override
    public void send(Page from, long request, String requestJson) {
      Json wanted = Json.parse(requestJson);
      StringJoiner query = new StringJoiner("&");
      wanted.get("query").object().forEach((k, v)
                                               -> query.add(URLEncoder.encode(k, UTF_8) + "="
                                                   + URLEncoder.encode(v.formText(), UTF_8)));
      String url = wanted.get("url").text() + (query.length() == 0 ? "" : "?" + query);
      StringJoiner body = new StringJoiner("&");
      wanted.get("form").object().forEach((k, v)
                                              -> body.add(URLEncoder.encode(k, UTF_8) + "="
                                                  + URLEncoder.encode(v.formText(), UTF_8)));
      HttpRequest.Builder call = HttpRequest.newBuilder(URI.create(url));
      // The login goes to the service alone, never to the content network or a picture's host.
      if (url.startsWith(serviceUrl + "/")) {
        call.header("Authorization", "Session " + session);
      }
      if ("GET".equals(wanted.get("method").text())) {
        call.GET();
      } else {
        call.header("Content-Type", "application/x-www-form-urlencoded")
            .POST(HttpRequest.BodyPublishers.ofString(body.toString()));
      }
      // The answer arrives on the HTTP client's threads; the binding posts it to the page.
      http.sendAsync(call.build(), HttpResponse.BodyHandlers.ofString())
          .whenComplete((response, failure) -> {
            if (request == 0) {
              return;
            }
            if (failure != null) {
              from.completeHttp(
                  request, null, "{\"message\":" + Json.quote(failure.toString()) + "}");
            } else if (response.statusCode() == 200) {
              from.completeHttp(request, response.body(), null);
            } else {
              from.completeHttp(
                  request, response.body(), "{\"status\":" + response.statusCode() + "}");
            }
          });
    }
  }

  private static void awaitScreen(Page page, Screen screen, Predicate<Screen> wanted, String what)
      throws InterruptedException {
    long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(15);
    while (System.nanoTime() < deadline) {
      screen.apply(page.takeChanges());
      if (wanted.test(screen)) {
        return;
      }
      Thread.sleep(20);
    }
    throw new AssertionError(what + " never showed; the screen reads " + screen.texts());
  }

  @Test
  void aWatcherVotesInARunningVote() throws Exception {
    String streamer = login("streamer1");
    String streamerToken = post("/api/streamer/hy_config",
        Map.of("platformId", "100", "uid", "streamer1", "roomId", "200"), streamer)
                               .get("streamerToken")
                               .text();
    Json tag = post("/api/streamer/hy_tag/post_specific",
        Map.of("streamer_token", streamerToken, "ads", seed.get("resources").get("vote").text()),
        streamer);
    String title = tag.get("ads").get("title").text();
    String firstOption = tag.get("ads").get("options").list().get(0).get("title").text();

    NetworkHost phone = new NetworkHost("watcher1", login("watcher1"));
    Screen screen = new Screen();
    try (Page page =
             Page.open("overlay", phone, "{\"root\":" + Json.quote(serviceUrl + "/") + "}")) {
      phone.page = page;
      page.call("show", "[]");
      // The options take taps once the page knows the watcher has not voted yet.
      awaitScreen(page, screen,
          s -> s.shows(title) && s.shows("免费投票") && s.label(firstOption) != 0, "the open vote");
      page.gesture(screen.label(firstOption), Page.Gesture.TAP);
      awaitScreen(page, screen, s -> s.shows("已投票,感谢你宝贵的一票"), "the thanks");
      assertEquals(List.of(), phone.failures);
      assertEquals(List.of(), phone.offThread);
    }

    // The service counted the vote.
    String other = login("watcher2");
    String watcherToken = post("/api/v2/get_watcher_info",
        Map.of("platformId", "100", "roomId", "200", "uid", "watcher2"), other)
                              .get("watcherToken")
                              .text();
    assertNotEquals(null, watcherToken);
    Json counts = post("/api/v2/hy_streamer_tag/get_specific",
        Map.of("_id", tag.get("_id").text(), "watcher_token", watcherToken), other);
    assertEquals(1, counts.get("options").list().get(0).get("count").number(), counts.raw);
  }
}
