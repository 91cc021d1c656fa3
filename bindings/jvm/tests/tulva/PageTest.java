package tulva;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

class PageTest {
  private final ScriptedHost host = new ScriptedHost();
  private final Screen screen = new Screen();
  private Page page;

  private void open() {
    page = Page.open("overlay", host, "{\"root\":\"http://svc.example/\"}");
    host.page = page;
  }

  @AfterEach
  void close() {
    if (page != null) {
      page.close();
    }
    assertEquals(List.of(), host.offThread, "every callback runs on the page's thread");
  }

  private void render() { screen.apply(page.takeChanges()); }

  /** Answers the request; the take after it waits on the page's thread for the answer. */
  private ScriptedHost.Sent answer(String suffix, String body) throws InterruptedException {
    ScriptedHost.Sent request = host.take(suffix);
    page.completeHttp(request.id(), body, null);
    render();
    return request;
  }

  private static String voteTag(String title, int first, int second) {
    return "{\"_id\":\"t1\",\"t\":1,\"ads\":{\"t\":1,\"title\":" + Json.quote(title)
        + ",\"participatePrice\":0,\"optionDisplay\":2,\"options\":[{\"title\":\"火锅\",\"pic\":"
        + "\"http://cdn/1.png\"},{\"title\":\"烧烤\",\"pic\":\"http://cdn/2.png\"}]},\"options\":"
        + "[{\"count\":" + first + "},{\"count\":" + second + "}],\"isDeleted\":false}";
  }

  /** Opens the overlay as a watcher up to a running vote that the watcher has not voted in. */
  private void showVote(String title, String nickname) throws InterruptedException {
    open();
    page.call("show", "[]");
    answer("v2/get_watcher_info",
        "{\"status\":0,\"data\":{\"streamer_id\":\"s1\",\"watcherToken\":\"wt\",\"nickname\":"
            + Json.quote(nickname) + "}}");
    answer("v2/hy_streamer_tag/get_list",
        "{\"status\":0,\"data\":{\"cdn\":[\"http://cdn.example/t1.json\"]}}");
    answer("t1.json", voteTag(title, 3, 1));
    answer("v2/hy_streamer_tag/get_specific", "{\"status\":0,\"data\":{\"isParticipated\":1}}");
  }

  @Test
  void aWatcherVotesThroughTheBinding() throws InterruptedException {
    showVote("今晚吃什么", "小明");
    assertTrue(screen.shows("今晚吃什么"), screen.texts().toString());
    assertTrue(screen.shows("免费投票"));

    long option = screen.label("烧烤");
    assertNotEquals(0, option);
    page.gesture(option, Page.Gesture.TAP);
    ScriptedHost.Sent vote = host.take("v2/hy_streamer_tag/post_participate");
    assertEquals(1, vote.request().get("form").get("optionIdx").number());
    page.completeHttp(
        vote.id(), "{\"status\":0,\"data\":{\"options\":[{\"count\":3},{\"count\":2}]}}", null);
    render();
    assertTrue(screen.shows("已投票,感谢你宝贵的一票"), screen.texts().toString());
    assertTrue(host.cache.containsKey("huyu_vote_t1_u1"));

    page.call("updateActive",
        "["
            + Json.quote(
                "{\"type\":\"hy_SyncTagData\",\"msg\":" + voteTag("今晚吃什么", 4, 2) + "}")
            + "]");
    render();
    assertTrue(screen.shows("4"), screen.texts().toString());
    assertEquals(List.of(), host.failures);
  }

  @Test
  void textsOutsideTheBasicPlaneSurviveBothWays() throws InterruptedException {
    // Four-byte UTF-8 characters, which modified UTF-8 would split into surrogates.
    String nickname = "小鹿🦌";
    String uid = "u🎉1";
    host.user = "{\"uid\":" + Json.quote(uid) + "}";
    open();
    page.call("show", "[]");
    ScriptedHost.Sent info = answer("v2/get_watcher_info",
        "{\"status\":0,\"data\":{\"streamer_id\":\"s1\",\"nickname\":" + Json.quote(nickname)
            + "}}");
    assertEquals(uid, info.request().get("form").get("uid").text(), "host to page to host");
    host.take("v2/hy_streamer_tag/get_list");
    assertEquals(nickname, host.cache.get("TULVA_ACTIVE_USER_NICK_NAME"), "reply to page to host");
    assertEquals(List.of((byte) 0xF0, (byte) 0x9F, (byte) 0xA6, (byte) 0x8C),
        bytesOf(host.cache.get("TULVA_ACTIVE_USER_NICK_NAME").substring(2)));
  }

  @Test
  void anEmojiTitleReachesTheScene() throws InterruptedException {
    showVote("🦌投票🎉", "小鹿🦌");
    assertTrue(screen.shows("🦌投票🎉"), screen.texts().toString());
  }

  private static List<Byte> bytesOf(String text) {
    byte[] bytes = text.getBytes(java.nio.charset.StandardCharsets.UTF_8);
    Byte[] boxed = new Byte[bytes.length];
    for (int i = 0; i < bytes.length; i++) {
      boxed[i] = bytes[i];
    }
    return List.of(boxed);
  }

  @Test
  void deliveriesFromOtherThreadsArePostedToThePageThread() throws Exception {
    open();
    page.call("show", "[]");
    ScriptedHost.Sent info = host.take("v2/get_watcher_info");

    CountDownLatch busy = new CountDownLatch(1);
    CountDownLatch release = new CountDownLatch(1);
    page.post(() -> {
      busy.countDown();
      try {
        release.await();
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    });
    assertTrue(busy.await(5, TimeUnit.SECONDS));
    Thread network = new Thread(()
                                    -> page.completeHttp(info.id(),
                                        "{\"status\":0,\"data\":{\"streamer_id\":\"s1\"}}", null),
        "network");
    network.start();
    network.join(5000);
    assertFalse(network.isAlive(), "a delivery returns at once, without the page's thread");
    assertNull(host.cache.get("TULVA_ACTIVE_STREAMER_ID"), "and does not run on the caller");

    release.countDown();
    host.take("v2/hy_streamer_tag/get_list");
    assertEquals("s1", host.cache.get("TULVA_ACTIVE_STREAMER_ID"));
    assertEquals(List.of(), host.failures);
  }

  @Test
  void aHostMayAnswerFromInsideItsOwnCallback() throws InterruptedException {
    // The library refuses a call made from inside one of its callbacks; the
    // binding posts the answer to the next turn instead.
    ScriptedHost answering = new ScriptedHost() {
      @Override
      public void send(Page from, long request, String requestJson) {
        super.send(from, request, requestJson);
        if (requestJson.contains("get_watcher_info")) {
          from.completeHttp(request, "{\"status\":0,\"data\":{\"streamer_id\":\"s9\"}}", null);
        }
      }
    };
    try (Page inline = Page.open("overlay", answering, null)) {
      answering.page = inline;
      inline.call("show", "[]");
      answering.take("v2/hy_streamer_tag/get_list");
      assertEquals("s9", answering.cache.get("TULVA_ACTIVE_STREAMER_ID"));
      assertEquals(List.of(), answering.failures);
      assertEquals(List.of(), answering.offThread);
    }
  }

  /** A host's own loop (an app's main looper): one executor the test also posts to. */
  private static final class HostLoop implements PageThread {
    final java.util.concurrent.ScheduledExecutorService loop =
        java.util.concurrent.Executors.newSingleThreadScheduledExecutor(
            work -> new Thread(work, "host-loop"));
    volatile boolean told;

    @Override
    public boolean isCurrent() {
      return Thread.currentThread().getName().equals("host-loop");
    }

    @Override
    public void post(Runnable work) {
      loop.execute(work);
    }

    @Override
    public Cancellable postDelayed(Runnable work, long delayMs) {
      var scheduled = loop.schedule(work, delayMs, TimeUnit.MILLISECONDS);
      return () -> scheduled.cancel(false);
    }

    @Override
    public void pageClosed() {
      told = true;
    }
  }

  @Test
  void aPageRunsOnTheThreadItsHostGives() throws Exception {
    HostLoop loop = new HostLoop();
    try {
      page = Page.open("overlay", host, null, loop);
      host.page = page;
      page.call("show", "[]");
      ScriptedHost.Sent info = host.take("v2/get_watcher_info");
      page.completeHttp(info.id(), "{\"status\":0,\"data\":{\"streamer_id\":\"s1\"}}", null);
      host.take("v2/hy_streamer_tag/get_list");
      // Every callback checked the page's thread: offThread stays empty (checked after each test).
      assertEquals("s1", host.cache.get("TULVA_ACTIVE_STREAMER_ID"));
      page.close();
      assertTrue(loop.told, "the host's thread hears that the page closed");
      assertFalse(loop.loop.isShutdown(), "and goes on: it is the host's");
      assertEquals("still running", loop.loop.submit(() -> "still running").get());
    } finally {
      loop.loop.shutdownNow();
    }
  }

  @Test
  void theBindingsTimersRepeatOnThePageThreadAndStopWithThePage() throws Exception {
    VirtualLoop loop = new VirtualLoop();
    try {
      host.cache.put("TULVA_CONFIG_STREAMER_TOKEN", "st");
      page = Page.open("overlay", host, "{\"root\":\"http://svc.example/\"}", loop);
      host.page = page;
      page.call("show", "[" + Json.quote(voteTag("今晚吃什么", 1, 1)) + "]");
      render();
      assertTrue(screen.shows("结束投票"), screen.texts().toString());

      // The streamer's vote refreshes its counts every ten seconds.
      loop.advance(9999);
      assertTrue(
          host.sent.stream().noneMatch(r -> r.url().endsWith("streamer/hy_tag/get_specific")));
      loop.advance(1);
      answer("streamer/hy_tag/get_specific",
          "{\"status\":0,\"data\":{\"options\":[{\"count\":7},{\"count\":1}]}}");
      assertTrue(screen.shows("7"), screen.texts().toString());
      loop.advance(10000);
      host.take("streamer/hy_tag/get_specific");
      assertEquals(1, loop.waiting(), "the repeating timer waits for its next turn");

      page.close();
      assertEquals(0, loop.waiting(), "closing the page cancels its timers");
      assertEquals(List.of(), host.failures);
    } finally {
      loop.stop();
    }
  }

  @Test
  void aClosedPageRefusesEveryCall() throws InterruptedException {
    open();
    page.call("show", "[]");
    ScriptedHost.Sent info = host.take("v2/get_watcher_info");
    page.close();
    assertDoesNotThrow(page::close, "closing twice is fine");

    List<Consumer<Page>> calls = List.of(p
        -> p.call("show", "[]"),
        Page::takeChanges, Page::snapshot,
        p
        -> p.gesture(1, Page.Gesture.TAP),
        p
        -> p.editText(1, Page.Edit.CHANGE, "x"),
        p
        -> p.scroll(1, 10),
        p
        -> p.completeHttp(info.id(), "{}", null),
        p
        -> p.window(Page.Window.SHOWN),
        Page::pushLinkRestored, p -> p.pickerResult(null), p -> p.post(() -> {}));
    for (Consumer<Page> call : calls) {
      IllegalStateException refused =
          assertThrows(IllegalStateException.class, () -> call.accept(page));
      assertEquals("the page is closed", refused.getMessage());
    }
  }

  @Test
  void workPostedBeforeTheCloseIsDroppedAfterIt() throws InterruptedException {
    open();
    page.call("show", "[]");
    ScriptedHost.Sent info = host.take("v2/get_watcher_info");
    CountDownLatch release = new CountDownLatch(1);
    CountDownLatch closed = new CountDownLatch(1);
    // The page's thread closes the page while the completion waits behind it.
    page.post(() -> {
      try {
        release.await();
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
      page.close();
      closed.countDown();
    });
    page.completeHttp(info.id(), "{\"status\":0,\"data\":{\"streamer_id\":\"s1\"}}", null);
    release.countDown();
    assertTrue(closed.await(5, TimeUnit.SECONDS));
    assertThrows(IllegalStateException.class, page::takeChanges);
    assertNull(host.cache.get("TULVA_ACTIVE_STREAMER_ID"), "the completion was dropped");
    assertEquals(List.of(), host.failures);
  }

  @Test
  void aHostMayCloseThePageFromInsideACallback() throws InterruptedException {
    ScriptedHost closing = new ScriptedHost() {
      @Override
      public void cacheSave(String key, String value) {
        super.cacheSave(key, value);
        page.close();
      }
    };
    Page closed = Page.open("overlay", closing, null);
    closing.page = closed;
    closed.call("show", "[]");
    closed.completeHttp(closing.take("v2/get_watcher_info").id(),
        "{\"status\":0,\"data\":{\"streamer_id\":\"s1\"}}", null);
    long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
    while (!closing.cache.containsKey("TULVA_ACTIVE_STREAMER_ID") && System.nanoTime() < deadline) {
      Thread.sleep(10);
    }
    assertThrows(IllegalStateException.class, closed::takeChanges);
    assertEquals(List.of(), closing.failures);
  }

  @Test
  void refusalsCarryTheLibrarysStatusAndReason() {
    TulvaException unknownPage =
        assertThrows(TulvaException.class, () -> Page.open("nonsense", host, null));
    assertEquals("TULVA_ERROR_UNKNOWN_PAGE", unknownPage.statusName());
    TulvaException badSettings = assertThrows(
        TulvaException.class, () -> Page.open("overlay", host, "{\"root\":\"ftp://x/\"}"));
    assertEquals("TULVA_ERROR_SETTINGS", badSettings.statusName());

    open();
    TulvaException noEntry = assertThrows(TulvaException.class, () -> page.call("fly", "[]"));
    assertEquals("TULVA_ERROR_NOT_FOUND", noEntry.statusName());
    assertTrue(noEntry.getMessage().contains("fly"), noEntry.getMessage());
    TulvaException badJson = assertThrows(TulvaException.class, () -> page.call("show", "[oops"));
    assertEquals("TULVA_ERROR_ARGUMENT", badJson.statusName());

    // A completion for a request nobody sent is the host's mistake, reported where it can see it.
    page.completeHttp(424242, "{}", null);
    page.takeChanges();
    assertEquals(1, host.failures.size());
    assertEquals("TULVA_ERROR_NOT_FOUND", ((TulvaException) host.failures.get(0)).statusName());
  }

  @Test
  void whatTheHostThrowsReachesTheCallerNotTheLibrary() {
    ScriptedHost throwing = new ScriptedHost() {
      @Override
      public void send(Page from, long request, String requestJson) {
        throw new IllegalArgumentException("no network today");
      }
    };
    try (Page failing = Page.open("overlay", throwing, null)) {
      IllegalArgumentException thrown =
          assertThrows(IllegalArgumentException.class, () -> failing.call("show", "[]"));
      assertEquals("no network today", thrown.getMessage());
      assertDoesNotThrow(failing::takeChanges, "the page stays usable");
    }
  }
}
