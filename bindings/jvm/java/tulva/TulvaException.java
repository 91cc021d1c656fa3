package tulva;

/** A call the library refused: its status (a {@code TULVA_ERROR_*} constant) and the reason. */
public final class TulvaException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  private final int status;
  private final String statusName;

  TulvaException(int status, String statusName, String call, String reason) {
    super(call + ": " + statusName + (reason.isEmpty() ? "" : " (" + reason + ")"));
    this.status = status;
    this.statusName = statusName;
  }

  /** The status number, as in the C interface. */
  public int status() { return status; }

  /** The status constant's name, such as "TULVA_ERROR_NOT_FOUND". */
  public String statusName() { return statusName; }
}
