package tulva;

/**
 * What a page needs from its device. Every method is optional: a method the host does not
 * override is a capability the device lacks, and the page behaves as it does for a missing member
 * of the C interface's host table (no {@code cacheReadPrefix}: participation markers never expire;
 * no {@code cacheSave} or {@code cacheRead}: the page keeps its own cache in memory; no {@code
 * send}: no request is ever answered; and so on). The default bodies are never called.
 *
 * <p>Every method is called on the page's own thread, from inside a call into the library: it must
 * not block, and it must not call the page synchronously (answer a request with {@link
 * Page#completeHttp}, which is posted to a later turn). Timers are the binding's own, run on that
 * same thread. An exception a method throws is reported, never thrown through the library: to the
 * caller of the page call under way, or to {@link #failed} for a delivery.
 */
public interface Host {
  enum Os { IOS, ANDROID }

  /** Which platform's behaviour the pages follow. */
  default Os os() { return Os.IOS; }

  /** 0 production, 1 pre-release, 2 test, anything else development. */
  default int environmentLevel() { return 0; }

  default String platformId() { return null; }

  default String roomId() { return null; }

  /** The logged-in user as JSON text such as {@code {"uid":"42"}}; null: nobody is logged in. */
  default String loggedInUser() { return null; }

  default boolean isFullScreen() { return false; }

  default boolean isPortrait() { return true; }

  /** 1 the screen has a home indicator, 0 it has none, -1 the device cannot tell. */
  default int homeIndicator() { return -1; }

  /** Width and height in device points. */
  default double[] screenSize() { return new double[] {375, 667}; }

  /** Milliseconds since the epoch. */
  default long nowMs() { return System.currentTimeMillis(); }

  /**
   * Sends a request, given as JSON ({@code {"method":"GET"|"POST"|"UPLOAD","url":...,"form":...,
   * "query":...,"file":...}}), and answers it later, from any thread, with {@link
   * Page#completeHttp}. Request 0 expects no answer.
   */
  default void send(Page page, long request, String requestJson) {}

  default void cacheSave(String key, String value) {}

  /** null: no such key. */
  default String cacheRead(String key) { return null; }

  /** Every key that starts with prefix and its value, as a JSON object. */
  default String cacheReadPrefix(String prefix) { return "{}"; }

  /** Deletes the keys of a JSON array. */
  default void cacheDelete(String keysJson) {}

  default void closePage() {}

  /** Opens the page that value names ("turn://" and a page's base64 name) with payloadJson. */
  default void turn(String value, String payloadJson) {}

  default void turnOff(String value, String payloadJson) {}

  default String base64(String text) { return null; }

  default void hideKeyboard() {}

  /** Turns the screen to portrait; false when the device cannot. */
  default boolean turnToPortrait() { return false; }

  default void focusNotice(String fieldTag) {}

  /** The width of text at fontSize in layout units; negative when the device cannot measure. */
  default double measureTextWidth(String text, double fontSize) { return -1; }

  default void toast(String text) {}

  /** Opens the image picker; answer with {@link Page#pickerResult}. */
  default void openImagePicker(Page page) {}

  default double windowHeight() { return 0; }

  /**
   * A delivery (a completion, timer, window event or picker result) that the page refused, or an
   * exception this host threw while one ran. Such work runs on the page's thread after the call
   * that posted it returned, so this is the only place it can be seen.
   */
  default void failed(RuntimeException error) {
    System.getLogger("tulva").log(System.Logger.Level.WARNING, "tulva page delivery failed", error);
  }
}
