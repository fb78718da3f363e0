/*
** The information codes of the OrderQuery method (slot 66), shared by the
** host, which asks (the C++ API's order calls), the DBF parent, which
** answers "no order" for every code, and the driver module, which answers
** them for its orders.  The request is a BagRequest (host/workarea.h);
** the answer goes into its result value, of the type given here.  A code
** no driver answers is answered by the parent with 0.
*/
#ifndef ZX_HOST_ORDER_QUERY_H
#define ZX_HOST_ORDER_QUERY_H

enum {
  ORDER_QUERY_CONDITION = 1,     /* string: FOR expression text, "" for none */
  ORDER_QUERY_KEY = 2,           /* string: key expression text */
  ORDER_QUERY_POSITION = 3,      /* number: position of the current record among the keys */
  ORDER_QUERY_POSITION_TOO = 4,  /* number: the same */
  ORDER_QUERY_NAME = 5,          /* string: tag name of the n-th order, 0 = the controlling one */
  ORDER_QUERY_NUMBER = 6,        /* number: position in the numbered list of orders, 0 = none */
  ORDER_QUERY_BAG_PATH = 7,      /* string: resolved path of the order's bag */
  ORDER_QUERY_EXTENSION = 8,     /* string: default extension of bags; needs no work area */
  ORDER_QUERY_OPENED_NAME = 20,  /* string: full name under which the bag was opened */
  ORDER_QUERY_HANDLE = 21,       /* handle: file handle of the bag */
  ORDER_QUERY_DESCENDING = 22,   /* logical: descending order */
  ORDER_QUERY_HAS_FOR = 23,      /* logical: has a FOR condition */
  ORDER_QUERY_KEY_TYPE = 24,     /* number: host type code of the current record's key value */
  ORDER_QUERY_KEY_LENGTH = 25,   /* number: bytes per key */
  ORDER_QUERY_KEY_COUNT = 26,    /* number: keys in the order */
  ORDER_QUERY_DECIMALS = 28,     /* number: decimals of a numeric key */
  ORDER_QUERY_KEY_VALUE = 38,    /* the value's own type: the current record's key value */
  ORDER_QUERY_UNIQUE = 43,       /* logical: unique order */
  ORDER_QUERY_BAG_ORDERS = 44,   /* number: orders in the order's bag, or in all bags */

  /* Codes of this host's own.
  **   ORDER_QUERY_VERIFY         the index checker's findings for every open
  **                              order, as text lines each ending in '\n'
  **                              ("" = none).
  **   ORDER_QUERY_GOTO_POSITION  moves the work area to the n-th key (from 1)
  **                              of the controlling order, counted within its
  **                              scopes; n is the request's value.  The result
  **                              is logical: true when a record was reached,
  **                              false on the phantom record (n below 1 or
  **                              past the last key).
  **   ORDER_QUERY_NEXT_RECORDS   the record numbers of the keys that follow
  **                              the current record's in the controlling
  **                              order, within its scopes, at most n of them
  **                              (n, at most ORDER_QUERY_NEXT_LIMIT, is the
  **                              request's value), as a string of 4-byte
  **                              little-endian numbers: what n skips would
  **                              reach with no record hidden.  The work area
  **                              does not move.  "" on the phantom record,
  **                              at the last key and in record-number order;
  **                              a driver without orders answers 0. */
  ORDER_QUERY_VERIFY = 1000,
  ORDER_QUERY_GOTO_POSITION = 1001,
  ORDER_QUERY_NEXT_RECORDS = 1002
};

#define ORDER_QUERY_NEXT_LIMIT 4096

#endif
