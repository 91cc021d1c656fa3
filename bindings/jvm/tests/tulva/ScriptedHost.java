package tulva;

import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * A watcher's device in room 200 of platform 100: its requests wait in a queue for the test to
 * answer, its cache is a map, and it notes every callback that ran off the page's thread.
 */
class ScriptedHost implements Host {
  record Sent(long id, Json request) {
    String url() {
      return request.get("url").text();
    }
  }

  final LinkedBlockingQueue<Sent> sent = new LinkedBlockingQueue<>();
  private final List<Sent> skipped = new ArrayList<>();
  final Map<String, String> cache = new ConcurrentHashMap<>();
  final List<String> offThread = new CopyOnWriteArrayList<>();
  final List<RuntimeException> failures = new CopyOnWriteArrayList<>();
  volatile Page page;
  volatile String user = "{\"uid\":\"u1\"}";

  private void onPageThread(String callback) {
    Page current = page;
    if (current != null && !current.isPageThread()) {
      offThread.add(callback + " on " + Thread.currentThread().getName());
    }
  }

  @Override
  public Os os() {
    return Os.ANDROID;
  }

  @Override
  public String platformId() {
    return "100";
  }

  @Override
  public String roomId() {
    return "200";
  }

  @Override
  public String loggedInUser() {
    return user;
  }

  @Override
  public void send(Page from, long request, String requestJson) {
    onPageThread("send");
    sent.add(new Sent(request, Json.parse(requestJson)));
  }

  @Override
  public void cacheSave(String key, String value) {
    onPageThread("cacheSave");
    cache.put(key, value);
  }

  @Override
  public String cacheRead(String key) {
    onPageThread("cacheRead");
    return cache.get(key);
  }

  @Override
  public String cacheReadPrefix(String prefix) {
    onPageThread("cacheReadPrefix");
    StringBuilder found = new StringBuilder("{");
    cache.forEach((key, value) -> {
      if (key.startsWith(prefix)) {
        found.append(found.length() > 1 ? "," : "");
        found.append(Json.quote(key)).append(':').append(Json.quote(value));
      }
    });
    return found.append('}').toString();
  }

  @Override
  public void cacheDelete(String keysJson) {
    onPageThread("cacheDelete");
    for (Json key : Json.parse(keysJson).list()) {
      cache.remove(key.text());
    }
  }

  @Override
  public double windowHeight() {
    return 667;
  }

  @Override
  public void failed(RuntimeException error) {
    failures.add(error);
  }

  /** The oldest request to an address ending with suffix, waiting up to five seconds for it. */
  Sent take(String suffix) throws InterruptedException {
    for (Iterator<Sent> it = skipped.iterator(); it.hasNext();) {
      Sent earlier = it.next();
      if (earlier.id() != 0 && earlier.url().endsWith(suffix)) {
        it.remove();
        return earlier;
      }
    }
    long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
    while (System.nanoTime() < deadline) {
      Sent next = sent.poll(50, TimeUnit.MILLISECONDS);
      if (next == null) {
        continue;
      }
      if (next.id() != 0 && next.url().endsWith(suffix)) {
        return next;
      }
      skipped.add(next);
    }
    throw new AssertionError("no request to " + suffix);
  }
}
