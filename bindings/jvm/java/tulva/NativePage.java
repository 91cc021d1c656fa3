package tulva;

/**
 * The native half of the binding (libtulva_jni). Every string is the bytes of its UTF-8 text.
 * Called on a page's own thread only.
 */
final class NativePage {
  static {
    // A full path in tulva.jni.library wins over the library path, so a host can ship the
    // library wherever it likes.
    String path = System.getProperty("tulva.jni.library");
    if (path != null && !path.isEmpty()) {
      System.load(path);
    } else {
      System.loadLibrary("tulva_jni");
    }
  }

  private NativePage() {}

  static native byte[] version();

  static native byte[] lastError();

  static native byte[] statusName(int status);

  /** The page's handle, or 0 with status[0] saying why. */
  static native long create(
      byte[] name, HostBridge bridge, byte[] settings, boolean[] provided, int[] status);

  static native int destroy(long page);

  static native int call(long page, byte[] entry, byte[] args);

  static native int httpComplete(long page, long request, byte[] reply, byte[] error);

  static native int timerFire(long page, long timer);

  static native int window(long page, int event);

  static native int pushLinkRestored(long page);

  static native int pickerResult(long page, byte[] path);

  static native int gesture(long page, long node, int gesture);

  static native int gestureAt(long page, double x, double y, int gesture);

  static native int editText(long page, long node, int phase, byte[] text);

  static native int scroll(long page, long node, double offset);

  static native int pullDown(long page, long node);

  /** null when refused. */
  static native byte[] takeChanges(long page);

  static native byte[] snapshot(long page);
}
