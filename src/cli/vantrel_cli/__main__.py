import sys

from vantrel_cli.command import main

sys.exit(main())
