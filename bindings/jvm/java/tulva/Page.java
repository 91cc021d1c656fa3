package tulva;

import static java.nio.charset.StandardCharsets.UTF_8;

import java.util.concurrent.Callable;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.FutureTask;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.IntSupplier;

/**
 * One loaded page ("overlay", "console" or "lottery") on its own thread.
 *
 * <p>The library serves a page on one thread only: the page's {@link PageThread}, a thread of its
 * own unless the host gives one (an Android app's main looper), and the binding moves every call
 * onto it. Calls that answer (entry calls, input, the scene's changes) may come from any thread and
 * wait for that thread (on it, they run at once). Deliveries from the device ({@link
 * #completeHttp}, {@link #window}, {@link #pushLinkRestored}, {@link #pickerResult}) and the page's
 * timers are posted: they run on a later turn of the page's thread, never on the caller's thread
 * and never inside another call, so a network thread or a host callback may deliver at any time.
 *
 * <p>After {@link #close} every method throws {@link IllegalStateException}; work posted before
 * the close and not yet run is dropped, as the page it was for is gone.
 */
public final class Page implements AutoCloseable {
  public enum Gesture { TAP, LONG_PRESS }

  public enum Window { SHOWN, HIDDEN, LAID_OUT }

  public enum Edit { BEGIN, CHANGE, END }

  private static final AtomicInteger pagesOpened = new AtomicInteger();

  private final PageThread thread;
  private final HostBridge bridge;
  private final Host host;
  private long handle;
  private volatile boolean closed;

  private Page(Host host, PageThread thread) {
    this.host = host;
    this.thread = thread;
    bridge = new HostBridge(host, this, thread);
  }

  /**
   * Loads a page on a thread of its own. settingsJson may be null, or a JSON object of address
   * settings such as {@code {"root":"https://svc.example/"}}.
   *
   * @throws TulvaException when the library refuses (an unknown page name, invalid settings)
   */
  public static Page open(String name, Host host, String settingsJson) {
    return open(name, host, settingsJson,
        PageThread.ofItsOwn("tulva-" + name + "-" + pagesOpened.incrementAndGet()));
  }

  /**
   * Loads a page on the given thread, which from then on runs everything of this page.
   *
   * @throws TulvaException when the library refuses (an unknown page name, invalid settings)
   */
  public static Page open(String name, Host host, String settingsJson, PageThread thread) {
    Page page = new Page(host, thread);
    try {
      page.onPageThread(() -> {
        int[] status = {0};
        page.handle = NativePage.create(
            bytes(name), page.bridge, bytes(settingsJson), page.bridge.providedMembers(), status);
        page.rethrowHostFailure();
        if (page.handle == 0) {
          throw refusal(status[0], "open " + name);
        }
        return null;
      });
    } catch (RuntimeException e) {
      page.closed = true;
      thread.pageClosed();
      throw e;
    }
    return page;
  }

  /** The library's version, "MAJOR.MINOR.PATCH". */
  public static String libraryVersion() { return text(NativePage.version()); }

  /** Calls an entry function ("show", "updateActive", "onDestroy", ...) with a JSON array. */
  public void call(String entry, String argsJson) {
    answer("call " + entry, () -> NativePage.call(handle, bytes(entry), bytes(argsJson)));
  }

  /** Everything the scene changed since the last take, as the change stream's JSON array. */
  public String takeChanges() { return scene("takeChanges", () -> NativePage.takeChanges(handle)); }

  /** The whole scene as create operations. */
  public String snapshot() { return scene("snapshot", () -> NativePage.snapshot(handle)); }

  public void gesture(long node, Gesture gesture) {
    answer("gesture", () -> NativePage.gesture(handle, node, gesture.ordinal()));
  }

  public void gestureAt(double x, double y, Gesture gesture) {
    answer("gestureAt", () -> NativePage.gestureAt(handle, x, y, gesture.ordinal()));
  }

  public void editText(long node, Edit phase, String text) {
    answer("editText", () -> NativePage.editText(handle, node, phase.ordinal(), bytes(text)));
  }

  public void scroll(long node, double offset) {
    answer("scroll", () -> NativePage.scroll(handle, node, offset));
  }

  public void pullDown(long node) { answer("pullDown", () -> NativePage.pullDown(handle, node)); }

  /**
   * Answers request {@code request}: the raw reply body (null: no reply), and null for a transfer
   * that worked or an error as JSON (which may carry a numeric "status"). Posted.
   */
  public void completeHttp(long request, String replyBody, String errorJson) {
    deliver("completeHttp",
        () -> NativePage.httpComplete(handle, request, bytes(replyBody), bytes(errorJson)));
  }

  /** The window was shown, hidden or laid out. Posted. */
  public void window(Window event) {
    deliver("window", () -> NativePage.window(handle, event.ordinal()));
  }

  /** The push link came back after it was lost. Posted. */
  public void pushLinkRestored() {
    deliver("pushLinkRestored", () -> NativePage.pushLinkRestored(handle));
  }

  /** The image picker closed with a picture's path, or null when cancelled. Posted. */
  public void pickerResult(String path) {
    deliver("pickerResult", () -> NativePage.pickerResult(handle, bytes(path)));
  }

  /** Runs work on the page's thread on a later turn (a host's own deferred work). */
  public void post(Runnable work) {
    requireOpen();
    try {
      thread.post(() -> {
        if (!closed) {
          work.run();
        }
      });
    } catch (RejectedExecutionException e) {
      throw closedError();
    }
  }

  /** Whether the caller runs on this page's thread. */
  public boolean isPageThread() { return thread.isCurrent(); }

  /**
   * Deletes the page and stops its thread when the page has one of its own (a {@link PageThread}
   * the host gave goes on, told by {@link PageThread#pageClosed}). From then on every method
   * throws, and work posted earlier that has not run yet is dropped. It does not run the page's
   * onDestroy entry: call that first when the page should close as a person sees it. Closing twice
   * is fine, and so is closing from inside a host callback (the page is then deleted on the next
   * turn, as the library takes no call from inside its own callbacks).
   */
  @Override
  public void close() {
    synchronized (this) {
      if (closed) {
        return;
      }
      closed = true;
    }
    FutureTask<Void> destroy = new FutureTask<>(() -> {
      bridge.cancelTimers();
      NativePage.destroy(handle);
      handle = 0;
      return null;
    });
    try {
      thread.post(destroy);
    } catch (RejectedExecutionException e) {
      return;
    }
    thread.pageClosed();
    if (isPageThread()) {
      return;
    }
    try {
      destroy.get();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    } catch (ExecutionException e) {
      throw new IllegalStateException("the page could not be deleted", e.getCause());
    }
  }

  // --- the page's thread ---

  void fireTimer(long timer) {
    if (closed) {
      return;
    }
    reportFailure("timer", NativePage.timerFire(handle, timer));
  }

  private void answer(String what, IntSupplier nativeCall) {
    onPageThread(() -> {
      requireOpen();
      int status = nativeCall.getAsInt();
      rethrowHostFailure();
      if (status != 0) {
        throw refusal(status, what);
      }
      return null;
    });
  }

  private interface BytesCall {
    byte[] get();
  }

  private String scene(String what, BytesCall nativeCall) {
    return onPageThread(() -> {
      requireOpen();
      byte[] changes = nativeCall.get();
      if (changes == null) {
        throw refusal(-1, what);
      }
      return text(changes);
    });
  }

  private void deliver(String what, IntSupplier nativeCall) {
    post(() -> reportFailure(what, nativeCall.getAsInt()));
  }

  private void reportFailure(String what, int status) {
    RuntimeException thrown = bridge.takeFailure();
    if (thrown == null && status != 0) {
      thrown = refusal(status, what);
    }
    if (thrown != null) {
      try {
        host.failed(thrown);
      } catch (RuntimeException ignored) {
        // The host's own report failed; the page's thread must go on.
      }
    }
  }

  private void rethrowHostFailure() {
    RuntimeException thrown = bridge.takeFailure();
    if (thrown != null) {
      throw thrown;
    }
  }

  private <T> T onPageThread(Callable<T> work) {
    requireOpen();
    try {
      if (isPageThread()) {
        return work.call();
      }
      FutureTask<T> result = new FutureTask<>(work);
      thread.post(result);
      return result.get();
    } catch (RejectedExecutionException e) {
      throw closedError();
    } catch (ExecutionException e) {
      Throwable cause = e.getCause();
      if (cause instanceof RuntimeException runtime) {
        throw runtime;
      }
      if (cause instanceof Error error) {
        throw error;
      }
      throw new IllegalStateException(cause);
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      throw new IllegalStateException("interrupted while waiting for the page's thread", e);
    } catch (RuntimeException e) {
      throw e;
    } catch (Exception e) {
      throw new IllegalStateException(e);
    }
  }

  private void requireOpen() {
    if (closed) {
      throw closedError();
    }
  }

  private static IllegalStateException closedError() {
    return new IllegalStateException("the page is closed");
  }

  /** A refusal, with the reason the library gave on this thread; -1: no status was returned. */
  private static TulvaException refusal(int status, String what) {
    String name = status < 0 ? "refused" : text(NativePage.statusName(status));
    return new TulvaException(status, name, what, text(NativePage.lastError()));
  }

  private static byte[] bytes(String text) { return text == null ? null : text.getBytes(UTF_8); }

  private static String text(byte[] bytes) { return bytes == null ? "" : new String(bytes, UTF_8); }
}
