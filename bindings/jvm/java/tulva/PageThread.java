package tulva;

import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.TimeUnit;

/**
 * The one thread a page lives on, as a queue of work: every call into the page, every host
 * callback and every timer runs there, one at a time, in the order posted. By default a page has
 * a thread of its own ({@link #ofItsOwn}); an Android app passes its main looper instead:
 *
 * <pre>{@code
 * Handler main = new Handler(Looper.getMainLooper());
 * PageThread looper = new PageThread() {
 *   public boolean isCurrent() { return Looper.myLooper() == Looper.getMainLooper(); }
 *   public void post(Runnable work) { main.post(work); }
 *   public Cancellable postDelayed(Runnable work, long delayMs) {
 *     main.postDelayed(work, delayMs);
 *     return () -> main.removeCallbacks(work);
 *   }
 * };
 * }</pre>
 */
public interface PageThread {
  /** Cancels work posted with a delay; cancelling work that already ran does nothing. */
  interface Cancellable {
    void cancel();
  }

  /** Whether the caller runs on this thread. */
  boolean isCurrent();

  /**
   * Runs work on a later turn of this thread, after the work posted before it.
   *
   * @throws RejectedExecutionException when the thread takes no more work
   */
  void post(Runnable work);

  /** Runs work on this thread once, delayMs milliseconds from now. */
  Cancellable postDelayed(Runnable work, long delayMs);

  /** The page closed and posts nothing more; a thread of the page's own stops after its queue. */
  default void pageClosed() {}

  /** A thread of the page's own, a daemon that stops once the page closed. */
  static PageThread ofItsOwn(String name) { return new OwnThread(name); }
}

final class OwnThread implements PageThread {
  private final ScheduledThreadPoolExecutor executor;
  private volatile Thread thread;

  OwnThread(String name) {
    executor = new ScheduledThreadPoolExecutor(1, work -> {
      Thread started = new Thread(work, name);
      started.setDaemon(true);
      thread = started;
      return started;
    });
    executor.setRemoveOnCancelPolicy(true);
    // Closing keeps what is queued (the page's deletion among it) but no timer.
    executor.setExecuteExistingDelayedTasksAfterShutdownPolicy(false);
    executor.prestartCoreThread();
  }

  @Override
  public boolean isCurrent() {
    return Thread.currentThread() == thread;
  }

  @Override
  public void post(Runnable work) {
    executor.execute(work);
  }

  @Override
  public Cancellable postDelayed(Runnable work, long delayMs) {
    var scheduled = executor.schedule(work, Math.max(0, delayMs), TimeUnit.MILLISECONDS);
    return () -> scheduled.cancel(false);
  }

  @Override
  public void pageClosed() {
    executor.shutdown();
  }
}
