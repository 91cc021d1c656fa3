package tulva;

import static java.nio.charset.StandardCharsets.UTF_8;

import java.lang.reflect.Method;
import java.util.HashMap;
import java.util.Map;

/**
 * The callbacks of one page, as the native half calls them: texts in and out as UTF-8 bytes,
 * every exception of the host caught and kept, and the page's timers on the page's own thread.
 */
final class HostBridge {
  /**
   * The bridge's methods, in the order of the native half's table; a host provides a member when
   * it overrides the Host method of the same name.
   */
  enum Member {
    OS("os"),
    ENVIRONMENT_LEVEL("environmentLevel"),
    PLATFORM_ID("platformId"),
    ROOM_ID("roomId"),
    LOGGED_IN_USER("loggedInUser"),
    IS_FULL_SCREEN("isFullScreen"),
    IS_PORTRAIT("isPortrait"),
    HOME_INDICATOR("homeIndicator"),
    SCREEN_SIZE("screenSize"),
    NOW_MS("nowMs"),
    START_TIMER(null),
    CANCEL_TIMER(null),
    SEND("send", Page.class, long.class, String.class),
    CACHE_SAVE("cacheSave", String.class, String.class),
    CACHE_READ("cacheRead", String.class),
    CACHE_READ_PREFIX("cacheReadPrefix", String.class),
    CACHE_DELETE("cacheDelete", String.class),
    CLOSE_PAGE("closePage"),
    TURN("turn", String.class, String.class),
    TURN_OFF("turnOff", String.class, String.class),
    BASE64("base64", String.class),
    HIDE_KEYBOARD("hideKeyboard"),
    TURN_TO_PORTRAIT("turnToPortrait"),
    FOCUS_NOTICE("focusNotice", String.class),
    MEASURE_TEXT_WIDTH("measureTextWidth", String.class, double.class),
    TOAST("toast", String.class),
    OPEN_IMAGE_PICKER("openImagePicker", Page.class),
    WINDOW_HEIGHT("windowHeight");

    private final String hostMethod;
    private final Class<?>[] parameters;

    Member(String hostMethod, Class<?>... parameters) {
      this.hostMethod = hostMethod;
      this.parameters = parameters;
    }

    /** Null for the members the binding itself provides. */
    boolean providedBy(Host host) {
      if (hostMethod == null) {
        return true;
      }
      try {
        Method method = host.getClass().getMethod(hostMethod, parameters);
        return method.getDeclaringClass() != Host.class;
      } catch (NoSuchMethodException e) {
        throw new AssertionError("Host has no method " + hostMethod, e);
      }
    }
  }

  private final Host host;
  private final Page page;
  private final PageThread thread;
  private final Map<Long, PageThread.Cancellable> timers = new HashMap<>();
  private RuntimeException failure;

  HostBridge(Host host, Page page, PageThread thread) {
    this.host = host;
    this.page = page;
    this.thread = thread;
  }

  boolean[] providedMembers() {
    Member[] members = Member.values();
    boolean[] provided = new boolean[members.length];
    for (Member member : members) {
      provided[member.ordinal()] = member.providedBy(host);
    }
    return provided;
  }

  /** What the host threw during the last native call, cleared. */
  RuntimeException takeFailure() {
    RuntimeException thrown = failure;
    failure = null;
    return thrown;
  }

  void cancelTimers() {
    timers.values().forEach(PageThread.Cancellable::cancel);
    timers.clear();
  }

  private interface Answer<T> {
    T get();
  }

  private <T> T guarded(Answer<T> answer, T otherwise) {
    try {
      return answer.get();
    } catch (RuntimeException e) {
      if (failure == null) {
        failure = e;
      }
      return otherwise;
    }
  }

  private void guarded(Runnable action) {
    guarded(() -> {
      action.run();
      return null;
    }, null);
  }

  private static String text(byte[] bytes) {
    return bytes == null ? null : new String(bytes, UTF_8);
  }

  private static byte[] bytes(String text) { return text == null ? null : text.getBytes(UTF_8); }

  // --- called by the native half ---

  int os() { return guarded(() -> host.os() == Host.Os.ANDROID ? 1 : 0, 0); }

  int environmentLevel() { return guarded(host::environmentLevel, 0); }

  byte[] platformId() { return guarded(() -> bytes(host.platformId()), null); }

  byte[] roomId() { return guarded(() -> bytes(host.roomId()), null); }

  byte[] loggedInUser() { return guarded(() -> bytes(host.loggedInUser()), null); }

  boolean isFullScreen() { return guarded(host::isFullScreen, false); }

  boolean isPortrait() { return guarded(host::isPortrait, true); }

  int homeIndicator() { return guarded(host::homeIndicator, -1); }

  double[] screenSize() { return guarded(host::screenSize, null); }

  long nowMs() { return guarded(host::nowMs, System.currentTimeMillis()); }

  void startTimer(long timer, long delayMs, boolean repeating) {
    cancelTimer(timer);
    schedule(timer, Math.max(0, delayMs), repeating);
  }

  /**
   * Posts the timer's next fire; a repeating timer posts the one after when it fires. The fire
   * checks that its posting is still the timer's, so a cancel that the thread could not take back
   * in time still holds.
   */
  private void schedule(long timer, long delayMs, boolean repeating) {
    PageThread.Cancellable[] self = new PageThread.Cancellable[1];
    self[0] = thread.postDelayed(() -> {
      if (timers.get(timer) != self[0]) {
        return;
      }
      if (repeating) {
        schedule(timer, Math.max(1, delayMs), true);
      } else {
        timers.remove(timer);
      }
      page.fireTimer(timer);
    }, delayMs);
    timers.put(timer, self[0]);
  }

  void cancelTimer(long timer) {
    PageThread.Cancellable scheduled = timers.remove(timer);
    if (scheduled != null) {
      scheduled.cancel();
    }
  }

  void send(long request, byte[] requestJson) {
    guarded(() -> host.send(page, request, text(requestJson)));
  }

  void cacheSave(byte[] key, byte[] value) {
    guarded(() -> host.cacheSave(text(key), text(value)));
  }

  byte[] cacheRead(byte[] key) { return guarded(() -> bytes(host.cacheRead(text(key))), null); }

  byte[] cacheReadPrefix(byte[] prefix) {
    return guarded(() -> bytes(host.cacheReadPrefix(text(prefix))), null);
  }

  void cacheDelete(byte[] keysJson) { guarded(() -> host.cacheDelete(text(keysJson))); }

  void closePage() { guarded(host::closePage); }

  void turn(byte[] value, byte[] payloadJson) {
    guarded(() -> host.turn(text(value), text(payloadJson)));
  }

  void turnOff(byte[] value, byte[] payloadJson) {
    guarded(() -> host.turnOff(text(value), text(payloadJson)));
  }

  byte[] base64(byte[] text) { return guarded(() -> bytes(host.base64(text(text))), null); }

  void hideKeyboard() { guarded(host::hideKeyboard); }

  boolean turnToPortrait() { return guarded(host::turnToPortrait, false); }

  void focusNotice(byte[] fieldTag) { guarded(() -> host.focusNotice(text(fieldTag))); }

  double measureTextWidth(byte[] text, double fontSize) {
    return guarded(() -> host.measureTextWidth(text(text), fontSize), -1.0);
  }

  void toast(byte[] text) { guarded(() -> host.toast(text(text))); }

  void openImagePicker() { guarded(() -> host.openImagePicker(page)); }

  double windowHeight() { return guarded(host::windowHeight, 0.0); }
}
