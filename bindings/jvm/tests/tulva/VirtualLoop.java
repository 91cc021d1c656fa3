package tulva;

import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

/**
 * A host's loop with a clock of its own: work posted now runs on the loop's thread at once, work
 * posted with a delay waits until the test moves the clock past its time, so timers run in order
 * and no test sleeps.
 */
final class VirtualLoop implements PageThread {
  private record Delayed(long due, long order, Runnable work) {}

  private final ExecutorService loop =
      Executors.newSingleThreadExecutor(work -> new Thread(work, "virtual-loop"));
  private final List<Delayed> delayed = new ArrayList<>(); // touched on the loop's thread only
  private long now;
  private long posted;

  @Override
  public boolean isCurrent() {
    return Thread.currentThread().getName().equals("virtual-loop");
  }

  @Override
  public void post(Runnable work) {
    loop.execute(work);
  }

  @Override
  public Cancellable postDelayed(Runnable work, long delayMs) {
    Delayed entry = new Delayed(now + delayMs, posted++, work);
    delayed.add(entry);
    return () -> delayed.remove(entry);
  }

  /** Runs, on the loop, every delayed work due within ms from now, in time order. */
  void advance(long ms) throws InterruptedException, ExecutionException {
    loop.submit(() -> {
          long target = now + ms;
          while (true) {
            Delayed next =
                delayed.stream()
                    .filter(d -> d.due() <= target)
                    .min(Comparator.comparingLong(Delayed::due).thenComparingLong(Delayed::order))
                    .orElse(null);
            if (next == null) {
              break;
            }
            delayed.remove(next);
            now = next.due();
            next.work().run();
          }
          now = target;
        })
        .get();
  }

  /** How many delayed works wait (timers not yet due and not cancelled). */
  int waiting() throws InterruptedException, ExecutionException {
    return loop.submit(delayed::size).get();
  }

  void stop() { loop.shutdownNow(); }
}
